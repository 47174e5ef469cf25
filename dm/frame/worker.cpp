#include "dm/frame/worker.h"

#include <utility>

#include "iface/return_codes.h"
#include "platform/dialog.h"

namespace dm {
namespace {

std::atomic<Worker::Launcher> g_launcher{nullptr};

}  // namespace

bool QueueCheck::TakeOne() {
  if (!quit_ && plat::TakeQuitMessage()) quit_ = true;
  return quit_;
}

void Worker::SetLauncherForTesting(Launcher launcher) { g_launcher.store(launcher); }

// The worker's end writes the members below, so it is waited for here, not
// in the thread member's own destructor.
Worker::~Worker() { thread_.StopAndJoin(); }

bool Worker::Start(Operation op, ThreadInfo* info) {
  // A caller that starts while a worker runs waits for it rather than
  // sharing the image with it.
  thread_.Join();
  active_.store(true, std::memory_order_release);
  auto job = [op = std::move(op)]() {
    QueueCheck queue;
    return op(queue);
  };
  auto done = [this](int32_t code) {
    last_status_.store(code, std::memory_order_release);
    active_.store(false, std::memory_order_release);
  };
  if (!thread_.Start(std::move(job), rc::kFailed, std::move(done), g_launcher.load())) {
    plat::MessageBox("Error creating thread", "", plat::Buttons::Ok);
    // No worker runs, so the status must not stay at 192; the caller reads
    // kFailed as the operation's outcome.
    last_status_.store(rc::kFailed, std::memory_order_release);
    active_.store(false, std::memory_order_release);
    if (info != nullptr) *info = ThreadInfo{0, 0};
    return false;
  }
  // There is no separate handle; the id identifies the thread for the caller.
  const uint32_t id = thread_.id();
  if (info != nullptr) *info = ThreadInfo{id, id};
  return true;
}

int32_t Worker::Stop() {
  if (!active()) return rc::kFailed;
  // Every unit of work checks the queue well within the stop limit; a worker
  // that does not end in time is stuck in a call it cannot leave, and the
  // caller must not hang with it.
  if (thread_.Stop() == plat::QueueThread::Stopped::kStillRunning) return rc::kFailed;
  active_.store(false, std::memory_order_release);
  return rc::kSuccessful;
}

}  // namespace dm
