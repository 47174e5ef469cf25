/*
 * Turns raised exceptions, terminate calls and failed assertions into entries of one registered
 * logger. Each raise is recorded per thread, so a handler that meets the exception later can add
 * the address and stack frames of the throw. Reports hold a shared lock on the target and a
 * per-thread flag stops them from nesting. Installing and removing take the lock exclusively, so
 * neither may be called from within a report.
 */
#include "support/tools/exception_hooks.h"

#include <cxxabi.h>

#include <atomic>
#include <exception>
#include <shared_mutex>
#include <typeinfo>

#include "support/lists/tobject.h"
#include "support/tools/conversions.h"
#include "support/tools/logger.h"
#include "support/tools/stack_trace.h"

namespace support {

namespace {

// Guards g_target. A report holds it shared for its whole length, so once remove_exception_hooks
// returns, no report is still using the removed logger.
std::shared_mutex g_target_mutex;
Tlogger* g_target = nullptr;
std::atomic<bool> g_installed{false};
std::terminate_handler g_previous_terminate = nullptr;

// The last raise of this thread, for the handlers that meet it later.
struct raise_record {
  const std::type_info* type = nullptr;
  uintptr_t address = 0;
  std::vector<void*> frames;
};
// Overwritten by each reported raise on this thread, so it describes the latest one only.
thread_local raise_record t_last_raise;
// Set while this thread reports; exceptions inside the report are not reported.
thread_local bool t_reporting = false;

// Marks the thread as reporting and restores the earlier value on every way out, including an
// exception.
class reporting_scope {
 public:
  reporting_scope() : was_(t_reporting) { t_reporting = true; }
  ~reporting_scope() { t_reporting = was_; }
  reporting_scope(const reporting_scope&) = delete;
  reporting_scope& operator=(const reporting_scope&) = delete;

 private:
  bool was_;
};

std::string Description(const exception_facts& facts) {
  std::string text = "Exception " + facts.class_name;
  if (facts.has_message) text += ": " + facts.message;
  return text;
}

// Reports to the installed logger, if any.
template <class F>
void WithTarget(F&& report) {
  if (t_reporting || !g_installed.load()) return;
  reporting_scope scope;
  std::shared_lock<std::shared_mutex> hold(g_target_mutex);
  // Checked again under the lock, because the hooks may have been removed since the flag was read.
  if (g_target) report(*g_target);
}

[[noreturn]] void LastChanceHandler() {
  WithTarget([](Tlogger& logger) {
    if (auto facts = current_exception_facts()) {
      logger.exception_entry(*facts, Description(*facts) + " (unhandled)", "terminate", 0);
    } else {
      logger.log_assertion(logger.context_text(), "terminate called without an active exception");
    }
    logger.flush(5000);
  });
  // The earlier handler still gets its turn; abort covers the case that there is none or that it
  // returns.
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

std::optional<exception_facts> current_exception_facts() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) return std::nullopt;
  exception_facts facts;
  facts.class_name = full_type_name(*type);
  try {
    // Rethrowing the active exception is how its message is reached by type. Without an active
    // exception this would terminate, hence the earlier return. Types not derived from
    // std::exception keep has_message unset.
    throw;
  } catch (const std::exception& e) {
    facts.message = e.what();
    facts.has_message = true;
  } catch (...) {
  }
  // The record is used only when its type equals that of the active exception, so that an
  // unrelated later raise does not lend its address and frames.
  if (t_last_raise.type && *t_last_raise.type == *type) {
    facts.address = t_last_raise.address;
    facts.frames = t_last_raise.frames;
  }
  return facts;
}

void install_exception_hooks(Tlogger* logger) {
  {
    std::unique_lock<std::shared_mutex> hold(g_target_mutex);
    // The target is set before the flag, so a thread that sees the flag finds a logger. Installing
    // again while installed only swaps the logger.
    g_target = logger;
  }
  if (!g_installed.exchange(true)) {
    const std::terminate_handler previous = std::set_terminate(LastChanceHandler);
    // Removal leaves the terminate handler in place, so a later install gets LastChanceHandler
    // back as the previous one. Storing it would make the handler call itself without end.
    if (previous != LastChanceHandler) g_previous_terminate = previous;
  }
  (void)detail::throw_hook_linked();
}

void remove_exception_hooks(Tlogger* logger) {
  std::unique_lock<std::shared_mutex> hold(g_target_mutex);
  // If logger B replaced A, removing A changes nothing and B keeps receiving reports.
  if (g_target != logger) return;
  g_target = nullptr;
  g_installed.store(false);
}

bool exception_hooks_installed() { return g_installed.load(); }

void handle_gui_exception() {
  WithTarget([](Tlogger& logger) {
    if (auto facts = current_exception_facts()) logger.exception_entry(*facts, Description(*facts), "", 0);
  });
}

void assertion_handler(const std::string& message, const char* file, int line) {
  WithTarget([&](Tlogger& logger) {
    // Inside a catch block the assertion is logged as an exception entry, with the exception's own
    // message standing in for an empty one.
    if (auto facts = current_exception_facts()) {
      logger.exception_entry(*facts, message.empty() ? facts->message : message, file ? file : "", line);
    } else {
      logger.log_assertion(format_text("%s Row %d", file ? file : "", line), message);
    }
  });
}

namespace detail {

void on_raise(void* object, const std::type_info* type, void* address) {
  if (t_reporting || !g_installed.load() || !type) return;
  reporting_scope scope;
  t_last_raise.type = type;
  t_last_raise.address = reinterpret_cast<uintptr_t>(address);
  t_last_raise.frames = capture_stack(2);
  exception_facts facts;
  facts.class_name = full_type_name(*type);
  facts.address = t_last_raise.address;
  facts.frames = t_last_raise.frames;
  // Language exceptions carry a message: is the thrown object a std::exception?
  void* as_exception = object;
  // On a match __do_catch also moves the pointer to the std::exception base, which need not lie at
  // the start of the thrown object.
  if (typeid(std::exception).__do_catch(type, &as_exception, 1)) {
    facts.message = static_cast<const std::exception*>(as_exception)->what();
    facts.has_message = true;
  }
  std::shared_lock<std::shared_mutex> hold(g_target_mutex);
  if (g_target) g_target->exception_entry(facts, Description(facts), format_text("%p", address), 0);
}

}  // namespace detail

}  // namespace support
