// Thread message queues: one queue per thread that asked for one, found by
// the kernel thread id. Waiting blocks on a condition variable.
#include "platform/message_queue.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace plat {
namespace {

struct Queue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Message> messages;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<ThreadId, std::shared_ptr<Queue>> queues;
};

// Never destroyed: threads may still post while the process ends.
Registry& Queues() {
  static Registry* r = new Registry;
  return *r;
}

std::shared_ptr<Queue> Find(ThreadId id) {
  Registry& r = Queues();
  std::lock_guard lock(r.mutex);
  auto it = r.queues.find(id);
  return it == r.queues.end() ? nullptr : it->second;
}

// Removes the thread's queue when the thread ends, so that a later thread
// with the same id does not inherit its messages.
struct ExitGuard {
  bool armed = false;
  ~ExitGuard() {
    if (armed) DestroyMessageQueue();
  }
};
thread_local ExitGuard exit_guard;

std::shared_ptr<Queue> OwnQueue() {
  CreateMessageQueue();
  return Find(CurrentThreadId());
}

}  // namespace

ThreadId CurrentThreadId() {
  return static_cast<ThreadId>(::gettid());
}

void CreateMessageQueue() {
  Registry& r = Queues();
  {
    std::lock_guard lock(r.mutex);
    auto& q = r.queues[CurrentThreadId()];
    if (!q) q = std::make_shared<Queue>();
  }
  exit_guard.armed = true;
}

void DestroyMessageQueue() {
  Registry& r = Queues();
  std::lock_guard lock(r.mutex);
  r.queues.erase(CurrentThreadId());
}

bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  std::shared_ptr<Queue> q = Find(thread);
  if (!q) return false;
  {
    std::lock_guard lock(q->mutex);
    q->messages.push_back(Message{message, wparam, lparam});
  }
  q->arrived.notify_all();
  return true;
}

bool GetMessage(Message* out) {
  std::shared_ptr<Queue> q = OwnQueue();
  std::unique_lock lock(q->mutex);
  q->arrived.wait(lock, [&] { return !q->messages.empty(); });
  Message m = q->messages.front();
  q->messages.pop_front();
  if (out != nullptr) *out = m;
  return m.message != kQuitMessage;
}

bool PeekMessage(Message* out, bool remove) {
  std::shared_ptr<Queue> q = Find(CurrentThreadId());
  if (!q) return false;
  std::lock_guard lock(q->mutex);
  if (q->messages.empty()) return false;
  if (out != nullptr) *out = q->messages.front();
  if (remove) q->messages.pop_front();
  return true;
}

bool WaitMessage(int timeout_ms) {
  std::shared_ptr<Queue> q = OwnQueue();
  std::unique_lock lock(q->mutex);
  auto ready = [&] { return !q->messages.empty(); };
  if (timeout_ms < 0) {
    q->arrived.wait(lock, ready);
    return true;
  }
  return q->arrived.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
}

}  // namespace plat
