#pragma once
// Worker-thread base whose run is split into overridable steps and whose
// escaping exceptions go to the log; the process-wide shutdown flag and its
// holder t_thread_manager.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/lists/tobject.h"
#include "support/tools/singleton.h"

namespace support {

enum class thread_priority { lowest, below_normal, normal, above_normal, highest };

// Set at program end (never cleared); every is_active answers false then.
void set_shutdown_flag();
bool shutdown_flag();

// What the threads know of the application: it may be terminating, and
// whether it exists at all is the host program's to say.
void set_application_terminating(bool terminating);
bool application_terminating();

class t_custom_thread : public TObject {
 public:
  // The thread is created suspended; resume() starts it. A subclass that
  // wants to run at once calls resume() at the end of its own constructor
  // (the run steps are virtual, so the base cannot start it).
  explicit t_custom_thread(thread_priority priority = thread_priority::normal);
  // Subclasses call stop_and_wait() in their own destructor; this one only
  // catches a thread that is still running.
  ~t_custom_thread() override;

  void resume();
  // Requests termination; loops notice it through is_active.
  virtual void stop();
  virtual bool is_active();

  bool started() const { return started_.load(); }
  bool finished() const { return finished_.load(); }
  bool terminate_requested() const { return terminate_.load(); }
  bool suspended() const { return !resumed_.load(); }

 protected:
  virtual void on_start() {}
  virtual void run() {}
  virtual void on_finish() {}
  virtual void on_destroy() {}

  // on_destroy, then (unless finished or never started) terminate and wait.
  void stop_and_wait();

 private:
  void execute();

  thread_priority priority_;
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> terminate_{false};
  std::atomic<bool> resumed_{false};
  bool destroyed_ = false;
  std::thread thread_;
};

class t_custom_thread_manager : public TObject {};

class t_thread_manager : public t_custom_thread_manager, public t_singleton<t_thread_manager> {
 public:
  explicit t_thread_manager(singleton_key) {}
  ~t_thread_manager() override;
};

// None once the shutdown flag is set.
t_thread_manager* the_thread_manager();
bool is_shutting_down(const t_thread_manager* manager);

}  // namespace support
