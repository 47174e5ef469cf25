#include "dm/frame/worker.h"

#include <chrono>
#include <future>
#include <memory>
#include <system_error>
#include <utility>

#include "iface/return_codes.h"
#include "platform/dialog.h"
#include "platform/message_queue.h"

namespace dm {
namespace {

std::thread LaunchThread(std::function<void()> body) { return std::thread(std::move(body)); }

std::atomic<Worker::Launcher> g_launcher{&LaunchThread};

// Every unit of work checks the queue well within this; a worker that does
// not answer is stuck in a call it cannot leave, and the caller must not
// hang with it.
constexpr uint32_t kStopLimitMs = 5000;
std::atomic<uint32_t> g_stop_limit_ms{kStopLimitMs};

}  // namespace

bool QueueCheck::TakeOne() {
  plat::Message message;
  if (!quit_ && plat::PeekMessage(&message, true) && message.message == plat::kQuitMessage) quit_ = true;
  return quit_;
}

void Worker::SetLauncherForTesting(Launcher launcher) { g_launcher.store(launcher ? launcher : &LaunchThread); }

void Worker::SetStopLimitForTesting(uint32_t ms) { g_stop_limit_ms.store(ms != 0 ? ms : kStopLimitMs); }

void Worker::Finish(int32_t code) {
  std::lock_guard lock(end_mu_);
  last_status_.store(code, std::memory_order_release);
  active_.store(false, std::memory_order_release);
  ended_.notify_all();
}

Worker::~Worker() {
  if (active()) Stop();
  JoinFinished();
}

void Worker::JoinFinished() {
  if (thread_.joinable()) thread_.join();
}

bool Worker::Start(Operation op, ThreadInfo* info) {
  // A caller that starts while a worker runs waits for it rather than
  // sharing the image with it.
  JoinFinished();
  active_.store(true, std::memory_order_release);
  auto started = std::make_shared<std::promise<uint32_t>>();
  std::future<uint32_t> thread_id = started->get_future();
  auto body = [this, op = std::move(op), started]() {
    plat::CreateMessageQueue();
    started->set_value(plat::CurrentThreadId());
    QueueCheck queue;
    int32_t code = rc::kFailed;
    try {
      code = op(queue);
    } catch (...) {
      code = rc::kFailed;
    }
    Finish(code);
    plat::DestroyMessageQueue();
  };
  try {
    thread_ = g_launcher.load()(std::move(body));
  } catch (const std::system_error&) {
    plat::MessageBox("Error creating thread", "", plat::Buttons::Ok);
    // No worker runs, so the status must not stay at 192; the caller reads
    // kFailed as the operation's outcome.
    last_status_.store(rc::kFailed, std::memory_order_release);
    active_.store(false, std::memory_order_release);
    thread_id_.store(0);
    if (info != nullptr) *info = ThreadInfo{0, 0};
    return false;
  }
  const uint32_t id = thread_id.get();
  thread_id_.store(id);
  // There is no separate handle; the id identifies the thread for the caller.
  if (info != nullptr) *info = ThreadInfo{id, id};
  return true;
}

int32_t Worker::Stop() {
  if (!active()) return rc::kFailed;
  plat::PostThreadMessage(thread_id_.load(), plat::kQuitMessage, 0, 0);
  {
    std::unique_lock lock(end_mu_);
    if (!ended_.wait_for(lock, std::chrono::milliseconds(g_stop_limit_ms.load()), [this] { return !active(); }))
      return rc::kFailed;
  }
  JoinFinished();
  thread_id_.store(0);
  active_.store(false, std::memory_order_release);
  return rc::kSuccessful;
}

}  // namespace dm
