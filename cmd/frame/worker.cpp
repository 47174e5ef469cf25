#include "frame/worker.h"

#include <future>

#include "iface/return_codes.h"
#include "platform/dialog.h"

namespace hlvcmd {

Worker::~Worker() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!thread_.joinable()) return;
  if (running.load()) plat::PostThreadMessage(id_, plat::kQuitMessage, 0, 0);
  thread_.join();
}

int32_t Worker::Start(Routine routine, ThreadInfo* info) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running.load()) return rc::kThreadRunning;
  // A thread that already ended is only waited for here.
  if (thread_.joinable()) thread_.join();

  progress.store(0);
  starter_.store(plat::CurrentThreadId());
  running.store(true);

  std::promise<plat::ThreadId> queue_ready;
  std::future<plat::ThreadId> ready = queue_ready.get_future();
  try {
    thread_ = std::thread([this, body = std::move(routine), &queue_ready]() {
      // The queue exists before the starter returns, so a stop posted at any
      // time afterwards is kept until the next stop check.
      plat::CreateMessageQueue();
      queue_ready.set_value(plat::CurrentThreadId());
      int32_t code = rc::kFailed;
      try {
        code = body();
      } catch (...) {
        code = rc::kFailed;
      }
      // Status before the flag: a poller that sees the end sees its code.
      last_status.store(code);
      running.store(false);
      plat::DestroyMessageQueue();
    });
  } catch (...) {
    running.store(false);
    last_status.store(rc::kFailed);
    plat::MessageBox("Error creating thread", "HLVCmd", plat::Buttons::Ok, plat::Icon::Error);
    return rc::kSuccessful;
  }
  id_ = ready.get();
  handle_ = ++handles_issued_;
  if (info != nullptr) {
    info->thread_id = id_;
    info->thread_handle = handle_;
  }
  return rc::kSuccessful;
}

int32_t Worker::Stop() {
  if (!running.load()) return rc::kFailed;
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable()) {
    plat::PostThreadMessage(id_, plat::kQuitMessage, 0, 0);
    thread_.join();
  }
  id_ = 0;
  handle_ = 0;
  running.store(false);
  return rc::kSuccessful;
}

int32_t Worker::CurrentStatus() const {
  return running.load() ? rc::kThreadRunning : last_status.load();
}

bool StopRequested() {
  plat::Message message;
  if (!plat::PeekMessage(&message, true)) return false;
  return message.message == plat::kQuitMessage;
}

}  // namespace hlvcmd
