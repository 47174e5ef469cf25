#include "dm/frame/worker.h"

#include <chrono>
#include <utility>

#include "iface/return_codes.h"
#include "platform/dialog.h"

namespace dm {
namespace {

std::atomic<Worker::Launcher> g_launcher{nullptr};

// Every unit of work checks the queue well within this; a worker that does
// not answer is stuck in a call it cannot leave, and the caller must not
// hang with it.
constexpr uint32_t kStopLimitMs = 5000;
std::atomic<uint32_t> g_stop_limit_ms{kStopLimitMs};

}  // namespace

bool QueueCheck::TakeOne() {
  if (!quit_ && plat::TakeQuitMessage()) quit_ = true;
  return quit_;
}

void Worker::SetLauncherForTesting(Launcher launcher) { g_launcher.store(launcher); }

void Worker::SetStopLimitForTesting(uint32_t ms) { g_stop_limit_ms.store(ms != 0 ? ms : kStopLimitMs); }

Worker::~Worker() {
  if (active()) Stop();
  thread_.Join();
}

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
    std::lock_guard lock(end_mu_);
    last_status_.store(code, std::memory_order_release);
    active_.store(false, std::memory_order_release);
    ended_.notify_all();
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
  plat::PostThreadMessage(thread_.id(), plat::kQuitMessage, 0, 0);
  {
    std::unique_lock lock(end_mu_);
    if (!ended_.wait_for(lock, std::chrono::milliseconds(g_stop_limit_ms.load()), [this] { return !active(); }))
      return rc::kFailed;
  }
  thread_.Join();
  active_.store(false, std::memory_order_release);
  return rc::kSuccessful;
}

}  // namespace dm
