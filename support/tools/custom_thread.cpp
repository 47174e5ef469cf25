/*
 * Runs a worker through start, run and finish steps on its own thread and logs what escapes them.
 * The owner calls resume once, and the worker polls is_active, which combines its own flags with
 * the process-wide shutdown and terminating flags. Stopping is cooperative: the flag is set and
 * the thread joined, so a run step that ignores is_active blocks its owner.
 */
#include "support/tools/custom_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "support/tools/logger.h"

namespace support {

namespace {

std::atomic<bool> g_shutdown{false};
std::atomic<bool> g_terminating{false};

// Nice values of the calling thread for the priorities (Linux sets them per thread).
int NiceOf(thread_priority priority) {
  switch (priority) {
    case thread_priority::lowest: return 10;
    case thread_priority::below_normal: return 5;
    case thread_priority::normal: return 0;
    case thread_priority::above_normal: return -5;
    case thread_priority::highest: return -10;
  }
  return 0;
}

}  // namespace

void set_shutdown_flag() { g_shutdown.store(true); }
bool shutdown_flag() { return g_shutdown.load(); }
void set_application_terminating(bool terminating) { g_terminating.store(terminating); }
bool application_terminating() { return g_terminating.load(); }

t_custom_thread::t_custom_thread(thread_priority priority) : priority_(priority) {}

t_custom_thread::~t_custom_thread() { stop_and_wait(); }

void t_custom_thread::resume() {
  // The exchange lets one caller through; a second assignment to a running std::thread would end
  // the process.
  if (resumed_.exchange(true)) return;
  thread_ = std::thread([this] { execute(); });
}

void t_custom_thread::stop() { terminate_.store(true); }

bool t_custom_thread::is_active() {
  return !application_terminating() && !shutdown_flag() && !terminate_.load() && !finished_.load();
}

// Subclasses call this from their own destructor because on_destroy and the run steps are virtual:
// once the base destructor runs, the overrides are gone. The later call from the base then returns
// at once.
void t_custom_thread::stop_and_wait() {
  if (destroyed_) return;
  destroyed_ = true;
  on_destroy();
  if (thread_.joinable()) {
    if (!finished_.load()) terminate_.store(true);
    // A finished thread is joined too, since destroying a joinable std::thread calls
    // std::terminate.
    thread_.join();
  }
}

void t_custom_thread::execute() {
  started_.store(true);
  // Raising priority needs rights the program may lack; lowering never fails.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), NiceOf(priority_));
  try {
    try {
      on_start();
      run();
    } catch (...) {
      // on_finish runs after a failure as well, and the rethrow hands the exception to the outer
      // handler for logging.
      on_finish();
      throw;
    }
    on_finish();
  } catch (...) {
    the_logger().log_exception(the_logger().context_text(), "");
  }
  // Set last, so finished() turns true only after on_finish and any logging.
  finished_.store(true);
}

t_thread_manager::~t_thread_manager() { singleton_destroyed(this); }

t_thread_manager* the_thread_manager() {
  if (shutdown_flag()) return nullptr;
  return t_thread_manager::AccessInstance(1);
}

bool is_shutting_down(const t_thread_manager*) { return shutdown_flag(); }

}  // namespace support
