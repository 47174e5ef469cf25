#include "platform/queue_thread.h"

#include <future>
#include <memory>
#include <utility>

namespace plat {

QueueThread::~QueueThread() { Stop(); }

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
    running_.store(false);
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

bool QueueThread::Stop() {
  if (!thread_.joinable()) return false;
  if (running_.load()) PostThreadMessage(id_.load(), kQuitMessage, 0, 0);
  Join();
  return true;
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
