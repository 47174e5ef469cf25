#include "cmd/frame/worker.h"

#include <utility>

#include "iface/return_codes.h"
#include "platform/dialog.h"

namespace hlvcmd {

// At unload the thread must be gone before the code and state it uses, so
// this waits however long the operation takes.
Worker::~Worker() {
  std::lock_guard<std::mutex> lock(mutex_);
  thread_.StopAndJoin();
}

int32_t Worker::Start(Routine routine, ThreadInfo* info) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running.load()) return rc::kThreadRunning;
  // A thread that already ended is only waited for here.
  thread_.Join();

  progress.store(0);
  starter_.store(plat::CurrentThreadId());
  running.store(true);

  // Status before the flag: a poller that sees the end sees its code.
  auto done = [this](int32_t code) {
    last_status.store(code);
    running.store(false);
  };
  if (!thread_.Start(std::move(routine), rc::kFailed, std::move(done))) {
    running.store(false);
    last_status.store(rc::kFailed);
    plat::MessageBox("Error creating thread", "HLVCmd", plat::Buttons::Ok, plat::Icon::Error);
    return rc::kSuccessful;
  }
  handle_ = ++handles_issued_;
  if (info != nullptr) {
    info->thread_id = thread_.id();
    info->thread_handle = handle_;
  }
  return rc::kSuccessful;
}

int32_t Worker::Stop() {
  if (!running.load()) return rc::kFailed;
  std::lock_guard<std::mutex> lock(mutex_);
  // An operation stuck in an exchange or a dialog goes on and keeps
  // reporting 192; its end sets the status, and the next Start or the
  // unload joins it.
  if (thread_.Stop() == plat::QueueThread::Stopped::kStillRunning) return rc::kFailed;
  handle_ = 0;
  running.store(false);
  return rc::kSuccessful;
}

int32_t Worker::CurrentStatus() const {
  return running.load() ? rc::kThreadRunning : last_status.load();
}

}  // namespace hlvcmd
