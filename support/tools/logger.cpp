/*
 * Turns log calls and reported exceptions into entries and hands them to the writer thread. The
 * logging calls end in write_entry(), which cleans and formats the entry in the caller's thread,
 * queues the line and may show a message box. Exceptions pass through exception_entry() first,
 * where repeats and suppressed classes are filtered out. The second half of the code manages the
 * process-wide logger: the_logger() creates it on first use, and finalize_logging() writes its
 * last entries and destroys it. After that, callers get a logger that is switched off.
 */
#include "support/tools/logger.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <ios>

#include "platform/dialog.h"
#include "platform/paths.h"
#include "platform/state_layout.h"
#include "support/tools/application_tools.h"
#include "support/tools/conversions.h"
#include "support/tools/custom_thread.h"
#include "support/tools/debug_viewer.h"
#include "support/tools/exception_hooks.h"
#include "support/tools/log_thread.h"
#include "support/tools/stack_trace.h"
#include "support/tools/version_info.h"

namespace support {

namespace {

// Exception classes of the logger's own file work: not logged while it runs.
const char* const kFileErrorClasses[] = {"std::ios_base::failure[abi:cxx11]", "std::filesystem::__cxx11::filesystem_error",
                                         "std::system_error"};

std::string ThreadIdText() { return std::to_string(static_cast<long>(::syscall(SYS_gettid))); }

}  // namespace

logger_options logger_options::from_process() {
  logger_options o;
  o.args = command_line_args();
  o.program_base = program_base_name();
  TVersionInfo& version = TVersionInfo::Instance();
  const std::string product = version.value(8);
  o.product_version = product.empty() ? "0" : product;
  // A version text that cannot be converted must not keep the logger from starting, so zeros take
  // its place.
  try {
    o.file_version = version.version_text(true);
  } catch (const e_convert_error&) {
    o.file_version = "0.0.0.0";
  }
  o.allow_restart = allow_restart_requested(o.args);
  // Old logs are archived only where the archive folder is (the user's).
  std::error_code ec;
  // With the error code argument, a folder that is missing or cannot be examined gives false
  // instead of an exception.
  o.archive_usable = std::filesystem::is_directory(plat::ArchiveDir(), ec);
  return o;
}

Tlogger::Tlogger(logger_options options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = local_now;
  if (options_.product_version.empty()) options_.product_version = "0";
  allow_restart_.store(options_.allow_restart);
  switches_ = parse_log_switches(options_.args);
  // With "/no_debug" there is no writer and active_ stays false, so write_entry() returns at once
  // and flush() has nothing to wait for.
  if (!switches_.no_debug) {
    active_.store(true);
    log_storage::settings storage{options_.program_base, options_.product_version, options_.fixed_folder,
                                  options_.archive_usable, options_.free_space};
    // The writer calls this function around its file work, on its own thread, so the class sets it
    // changes are guarded by classes_mutex_. It uses this logger's fields, which therefore have to
    // outlive the writer.
    writer_ = std::make_unique<Tlog_thread>(log_storage(std::move(storage)), queue_, [this](bool begin) {
      for (const char* name : kFileErrorClasses) begin ? suppress_class(name) : unsuppress_class(name);
    });
    if (options_.install_hooks) install_exception_hooks(this);
    start_entries();
  }
  // Ignoring a class does not keep its exceptions out of the log; it exempts them from the
  // unknown-exception step in exception_entry().
  ignore_exception_class(full_type_name(typeid(std::ios_base::failure)));
}

Tlogger::~Tlogger() {
  // After finalize() the stop entries are already queued and must not appear twice.
  if (active_.load() && !finalized_) {
    free_space_entry();
    log_info("", "**** Stop " + options_.program_base + " " + options_.file_version + " ****");
  }
  // The order matters: the stop entries are queued while active_ is still true, since
  // write_entry() drops everything afterwards. The writer goes last, so that it can still write
  // what was queued.
  remove_exception_hooks(this);
  active_.store(false);
  writer_.reset();  // writes every queued line
}

void Tlogger::finalize() {
  if (finalized_) return;
  set_shutdown_flag();
  if (active_.load()) {
    free_space_entry();
    log_info("", "**** Stop " + options_.program_base + " " + options_.file_version + " ****");
  }
  // active_ is left true, so entries that arrive between this call and the destructor are still
  // accepted and follow the stop entry.
  finalized_ = true;
}

void Tlogger::start_entries() {
  log_info("", "**** Start " + options_.program_base + " " + options_.file_version + " ****");
  free_space_entry();
}

void Tlogger::free_space_entry() {
  // The current directory's file system stands in for its drive.
  const std::string dir = plat::CurrentDir();
  // The function in the options takes precedence over the platform call. If the size cannot be
  // found, the entry reports "0 B".
  const auto free = options_.free_space ? options_.free_space(dir) : plat::FreeSpace(dir);
  log_info("", "Free disk space on " + dir + " = " + format_size(static_cast<int64_t>(free.value_or(0))));
}

std::string Tlogger::log_file_path() const {
  log_storage::settings storage{options_.program_base, options_.product_version, options_.fixed_folder,
                                options_.archive_usable, options_.free_space};
  return log_storage(std::move(storage)).expected_place().file;
}

std::string Tlogger::location_context(uintptr_t return_address) const {
  const code_location where = resolve_address(return_address);
  return where.unit + " " + where.procedure + " " + std::to_string(where.line);
}

std::string Tlogger::context_text() {
  if (!active_.load() || !switches_.trace) return {};
  // The return address has to be read in this very function, which is declared noinline, to point
  // into the caller. Moved into a helper, it would name this function instead.
  return "ThreadId = " + ThreadIdText() + " " +
         location_context(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}

void Tlogger::write_entry(log_type type, const std::string& context, const std::string& message,
                          const r_exception_info* exception) {
  if (!active_.load()) return;
  R_logging entry;
  try {
    entry.type = type;
    entry.time = options_.clock();
    entry.unit = context;
    entry.info = message;
    if (exception) entry.exception = *exception;
    // Cleaning comes before formatting because ";" separates the fields and CR LF ends the line: a
    // message "a;b" left as it is would add a field. The viewer text and the message box below use
    // the cleaned texts too.
    clean_entry(entry);
    queue_.add_value(format_log_line(entry));
    // Counted after the append, so an entry that failed to reach the queue is not included.
    accepted_.fetch_add(1);
    if (writer_) writer_->line_queued();
    if (switches_.viewer) {
      std::string text = entry.unit + " " + entry.info;
      if (type == log_type::exception) text += " " + entry.exception.class_name + " " + entry.exception.message;
      send_to_debug_viewer(type, text);
    }
  } catch (...) {
    // The assertion handler reports failures of the queueing step.
    assertion_handler("", "log_tool", __LINE__);
    return;
  }
  if (type != log_type::info) show_message(entry);
}

void Tlogger::show_message(const R_logging& entry) {
  // A box needs the "/messages" switch and the main thread; entries from other threads are logged
  // without one.
  if (!switches_.messages || !is_main_thread()) return;
  plat::MessageBox(message_box_text(entry), options_.program_base, plat::Buttons::Ok,
                   entry.type == log_type::assertion ? plat::Icon::Warning : plat::Icon::Error);
}

void Tlogger::log_info(const std::string& context, const std::string& message) {
  write_entry(log_type::info, context, message, nullptr);
}

void Tlogger::log_assertion(const std::string& context, const std::string& message) {
  write_entry(log_type::assertion, context, message, nullptr);
}

void Tlogger::log_communication(const std::string& context, const std::string& message) {
  if (switches_.communication) write_entry(log_type::info, context, message, nullptr);
}

void Tlogger::log_exception(const std::string& context, const std::string& message) {
  if (!active_.load()) return;
  r_exception_info info;
  const auto handled = current_exception_facts();
  {
    std::lock_guard<std::mutex> hold(remembered_mutex_);
    // Remembers the handled exception if none is remembered yet. A later exception_entry() for the
    // same exception then takes it for a repeat and does not log it again.
    if (!remembered_ && handled) remembered_ = exception_facts{handled->class_name, handled->message,
                                                               handled->has_message, 0, {}};
    // The remembered class and message take precedence over those of the exception being handled,
    // while the address below comes from the handled one.
    if (remembered_) {
      info.class_name = remembered_->class_name;
      info.message = remembered_->message;
    } else {
      info.class_name = "Unkown";
      info.message = "Unkown exception";
    }
  }
  if (handled) info.address = static_cast<int64_t>(handled->address);
  write_entry(log_type::exception, context, message, &info);
}

void Tlogger::log_start_proc() {
  if (!active_.load() || !switches_.trace) return;
  log_info(location_context(reinterpret_cast<uintptr_t>(__builtin_return_address(0))), ">>>> Start proc");
}

void Tlogger::log_stop_proc() {
  if (!active_.load() || !switches_.trace) return;
  log_info(location_context(reinterpret_cast<uintptr_t>(__builtin_return_address(0))), "****Stop proc >>>>");
}

void Tlogger::ignore_exception_class(const std::string& class_name) {
  std::unique_lock<std::shared_mutex> hold(classes_mutex_);
  ignored_.insert(class_name);
}

void Tlogger::suppress_class(const std::string& class_name) {
  std::unique_lock<std::shared_mutex> hold(classes_mutex_);
  // A multiset, so that suppressions nest: after two calls for one class, a single
  // unsuppress_class() leaves it suppressed.
  suppressed_.insert(class_name);
}

void Tlogger::unsuppress_class(const std::string& class_name) {
  std::unique_lock<std::shared_mutex> hold(classes_mutex_);
  const auto it = suppressed_.find(class_name);
  // Erasing by iterator removes one occurrence; erasing by name would lift the nested suppressions
  // as well.
  if (it != suppressed_.end()) suppressed_.erase(it);
}

bool Tlogger::is_suppressed(const std::string& class_name) {
  std::shared_lock<std::shared_mutex> hold(classes_mutex_);
  return suppressed_.count(class_name) > 0;
}

bool Tlogger::is_ignored(const std::string& class_name) {
  std::shared_lock<std::shared_mutex> hold(classes_mutex_);
  return ignored_.count(class_name) > 0;
}

// Logs an exception unless it repeats the remembered one or its class is suppressed. The repeat
// check comes first, so a suppressed exception is remembered as well. The parameters fallback_text
// and fallback_line supply the context when the raise address cannot be resolved.
void Tlogger::exception_entry(const exception_facts& facts, const std::string& description,
                              const std::string& fallback_text, int fallback_line) {
  if (!active_.load()) return;
  {
    std::lock_guard<std::mutex> hold(remembered_mutex_);
    // An equal class name or an equal message is enough for a repeat. The match also clears the
    // memory, so of three equal exceptions in a row the first and the third are logged.
    if (remembered_ && (remembered_->class_name == facts.class_name || same_text(remembered_->message, facts.message))) {
      remembered_.reset();  // the same exception seen again: logged once
      return;
    }
    remembered_ = exception_facts{facts.class_name, facts.message, facts.has_message, 0, {}};
  }
  if (is_suppressed(facts.class_name)) return;
  const std::vector<void*> frames = facts.frames.empty() ? capture_stack(1) : facts.frames;
  // The stack stands between bars ahead of the text, as in "|<stack>|disk full"; a description, if
  // given, replaces the exception's own message.
  const std::string message = "|" + stack_text(frames) + "|" + (description.empty() ? facts.message : description);
  const code_location where = resolve_address(facts.address);
  const std::string context = where.resolved()
                                  ? format_text("%s Row %d", (where.unit + " " + where.procedure).c_str(), where.line)
                                  : format_text("%s Row %d", fallback_text.c_str(), fallback_line);
  r_exception_info info{facts.class_name, facts.message, "", static_cast<int64_t>(facts.address)};
  write_entry(log_type::exception, context, message, &info);
  // Unknown-exception step.
  if (allow_restart_.load() && active_.load() && !is_ignored(facts.class_name)) {
    log_assertion(context_text(), "Post unknown exception");
    if (!application_terminating() && main_window_exists()) allow_restart_.store(false);
  }
}

bool Tlogger::flush(int timeout_ms) { return writer_ ? writer_->wait_written(timeout_ms) : true; }

namespace {

std::atomic<Tlogger*> g_override{nullptr};
std::atomic<Tlogger*> g_process{nullptr};
std::mutex g_process_mutex;
// Read and written under g_process_mutex. Once true it stays true, so the process logger is not
// created again.
bool g_finalized = false;

// Owns the process logger; at program end (if nobody finalized it) writes
// the final entries and flushes.
struct process_logger {
  std::unique_ptr<Tlogger> logger;
  ~process_logger() { finalize_logging(); }
};
// Defined after the pointers and the mutex, so it is destroyed before them and finalize_logging()
// can still use them.
process_logger g_holder;

Tlogger& Retired() {
  // After program end: a logger that logs nothing.
  static Tlogger retired(logger_options{{"/no_debug"}, "", "", "", "", {}, {}, false, false, false});
  return retired;
}

}  // namespace

// Looks for the override first, then for the published process logger, both without a lock.
// Creation is guarded by the mutex and tests the holder again, because another thread may have
// created the logger in the meantime.
Tlogger& the_logger() {
  if (Tlogger* chosen = g_override.load()) return *chosen;
  if (Tlogger* process = g_process.load()) return *process;
  std::lock_guard<std::mutex> hold(g_process_mutex);
  if (g_finalized) return Retired();
  if (!g_holder.logger) {
    g_holder.logger = std::make_unique<Tlogger>(logger_options::from_process());
    // Published after construction is complete, so the path without a lock never hands out a
    // half-built logger.
    g_process.store(g_holder.logger.get());
  }
  return *g_holder.logger;
}

void finalize_logging() {
  std::unique_ptr<Tlogger> logger;
  {
    std::lock_guard<std::mutex> hold(g_process_mutex);
    if (g_finalized) return;
    g_finalized = true;
    if (g_holder.logger) g_holder.logger->finalize();
    // Taken out under the lock but destroyed after it, so callers of the_logger() do not block
    // while the queue is written out.
    logger = std::move(g_holder.logger);
  }
  set_shutdown_flag();
  // Cleared before the logger is destroyed: from here on, new callers get the retired logger
  // instead of one that is going away.
  g_process.store(nullptr);
  logger.reset();  // every queued entry to the file
}

// Ownership does not change hands; the caller keeps its logger alive until it has been replaced
// here.
Tlogger* set_the_logger(Tlogger* logger) { return g_override.exchange(logger); }

}  // namespace support
