/*
 * Runs one job on a thread that has its own message queue, and asks it to end by posting
 * kQuitMessage there. Start returns only after the new thread has created its queue and passed
 * back its id through a promise, so PostQuit has a queue to post to. running_ is true from before
 * the launch until done has returned. Stop waits a limited time for that change, while
 * StopAndJoin, and with it the destructor, waits without limit.
 */
#include "platform/queue_thread.h"

#include <chrono>
#include <future>
#include <memory>
#include <utility>

namespace plat {

namespace {
std::atomic<uint32_t> g_stop_limit_ms{kStopLimitMs};
}  // namespace

uint32_t StopLimitMs() { return g_stop_limit_ms.load(); }

void SetStopLimitForTesting(uint32_t ms) { g_stop_limit_ms.store(ms != 0 ? ms : kStopLimitMs); }

QueueThread::~QueueThread() { StopAndJoin(); }

bool QueueThread::Start(Job job, int32_t on_exception, Done done, Launcher launcher) {
  auto ready = std::make_shared<std::promise<ThreadId>>();
  std::future<ThreadId> id = ready->get_future();
  running_.store(true);
  auto body = [this, job = std::move(job), done = std::move(done), ready, on_exception]() {
    CreateMessageQueue();
    ready->set_value(CurrentThreadId());
    int32_t code = on_exception;
    try {
      code = job();
    } catch (...) {
      code = on_exception;
    }
    done(code);
    {
      // Changing running_ under the mutex that Stop waits with keeps the wake-up from falling
      // between Stop's check and its sleep.
      std::lock_guard lock(end_mu_);
      running_.store(false);
      ended_.notify_all();
    }
    DestroyMessageQueue();
  };
  try {
    thread_ = launcher != nullptr ? launcher(std::move(body)) : std::thread(std::move(body));
  } catch (...) {  // no thread: out of threads or memory
    running_.store(false);
    id_.store(0);
    return false;
  }
  id_.store(id.get());
  return true;
}

void QueueThread::PostQuit() {
  if (running_.load()) PostThreadMessage(id_.load(), kQuitMessage, 0, 0);
}

// After kStillRunning the thread is still joinable, so Stop can be called again.
QueueThread::Stopped QueueThread::Stop() {
  if (!thread_.joinable()) return Stopped::kNothingStarted;
  PostQuit();
  {
    std::unique_lock lock(end_mu_);
    if (!ended_.wait_for(lock, std::chrono::milliseconds(StopLimitMs()), [this] { return !running_.load(); }))
      return Stopped::kStillRunning;
  }
  Join();
  return Stopped::kEnded;
}

void QueueThread::StopAndJoin() {
  if (!thread_.joinable()) return;
  PostQuit();
  Join();
}

void QueueThread::Join() {
  if (thread_.joinable()) thread_.join();
  id_.store(0);
}

bool TakeQuitMessage() {
  Message message;
  return PeekMessage(&message, true) && message.message == kQuitMessage;
}

}  // namespace plat
