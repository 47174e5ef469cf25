#pragma once
// The logging facility: one diagnostic file per installed program version.
// Callers format an entry in their own thread and append it to a queue; the
// writer thread (Tlog_thread) is the only writer of the file.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "support/lists/thread_save_lists.h"
#include "support/tools/log_line.h"
#include "support/tools/log_switches.h"

namespace support {

class Tlog_thread;

// What is known of an exception when it is reported.
struct exception_facts {
  std::string class_name;
  std::string message;
  bool has_message = false;      // a language exception (derived from std::exception)
  uintptr_t address = 0;         // raise address
  std::vector<void*> frames;     // stack recorded at the raise, innermost first
};

struct logger_options {
  std::vector<std::string> args;  // the command line (switches)
  std::string program_base;
  std::string product_version;    // names the folder; "0" when unknown
  std::string file_version;       // four numbers for the start and stop entries
  std::string fixed_folder;       // empty: the per-user state folder layout
  std::function<log_time()> clock;
  std::function<std::optional<uint64_t>(const std::string&)> free_space;
  bool install_hooks = true;
  bool archive_usable = true;     // the archive folder "zip" exists
  bool allow_restart = false;

  // The running program's command line, name and version record.
  static logger_options from_process();
};

class Tlogger {
 public:
  // Reads the switches; unless "/no_debug", starts the writer, installs the
  // exception hooks and writes the start entries.
  explicit Tlogger(logger_options options);
  // Stop entries, hooks removed, every queued entry written.
  ~Tlogger();
  Tlogger(const Tlogger&) = delete;
  Tlogger& operator=(const Tlogger&) = delete;

  // With trace: "ThreadId = <id> <unit> <procedure> <line>" of the caller.
  __attribute__((noinline)) std::string context_text();
  void log_info(const std::string& context, const std::string& message);
  void log_assertion(const std::string& context, const std::string& message);
  void log_exception(const std::string& context, const std::string& message);
  void log_communication(const std::string& context, const std::string& message);
  __attribute__((noinline)) void log_start_proc();
  __attribute__((noinline)) void log_stop_proc();
  void ignore_exception_class(const std::string& class_name);

  // Exception entry of the hooks and the handlers: repetition check,
  // suppressed classes, stack text, context, unknown-exception step.
  void exception_entry(const exception_facts& facts, const std::string& description,
                       const std::string& fallback_text, int fallback_line);
  void suppress_class(const std::string& class_name);
  void unsuppress_class(const std::string& class_name);

  bool active() const { return active_.load(); }
  const log_switches& switches() const { return switches_; }
  const logger_options& options() const { return options_; }
  // Where the log file is (nothing is created).
  std::string log_file_path() const;
  // Waits until every entry accepted before the call has reached the file
  // (or was dropped); false when the time ran out.
  bool flush(int timeout_ms);
  // Entries accepted so far (appended to the queue).
  uint64_t accepted() const { return accepted_.load(); }
  // The last words at program end: sets the shutdown flag and writes the
  // free-space and stop entries (the destructor then flushes).
  void finalize();

 private:
  void write_entry(log_type type, const std::string& context, const std::string& message,
                   const r_exception_info* exception);
  void show_message(const R_logging& entry);
  void start_entries();
  void free_space_entry();
  std::string location_context(uintptr_t return_address) const;
  bool is_suppressed(const std::string& class_name);
  bool is_ignored(const std::string& class_name);

  logger_options options_;
  log_switches switches_;
  std::atomic<bool> active_{false};
  std::atomic<bool> allow_restart_{false};
  std::atomic<uint64_t> accepted_{0};
  bool finalized_ = false;

  std::mutex remembered_mutex_;
  std::optional<exception_facts> remembered_;

  std::shared_mutex classes_mutex_;
  std::set<std::string> ignored_;
  std::multiset<std::string> suppressed_;

  t_thread_safe_string_list queue_;
  std::unique_ptr<Tlog_thread> writer_;
};

// The process-wide logger, created on first use from the running program.
Tlogger& the_logger();
// Program end: the process logger's final entries and flush (idempotent).
void finalize_logging();
// Lets a test put its own logger in place of the process-wide one; answers
// the previous one. nullptr restores the default.
Tlogger* set_the_logger(Tlogger* logger);

// Class name and message of the exception the calling thread is handling.
std::optional<exception_facts> current_exception_facts();

}  // namespace support
