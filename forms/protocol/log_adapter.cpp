/*
 * Forwards each call unchanged to the program's one shared logger, so that callers need not
 * include its header.
 */
#include "forms/protocol/log_adapter.h"

#include "support/tools/logger.h"

namespace forms::logging {

std::string ContextText() { return support::the_logger().context_text(); }
void Info(const std::string& context, const std::string& message) { support::the_logger().log_info(context, message); }
void Assertion(const std::string& context, const std::string& message) {
  support::the_logger().log_assertion(context, message);
}
void Exception(const std::string& context, const std::string& message) {
  support::the_logger().log_exception(context, message);
}
void Communication(const std::string& context, const std::string& message) {
  support::the_logger().log_communication(context, message);
}
// Must be paired with StopProc; ProcScope does this through its destructor, so the stop entry is
// written on early returns and on exceptions that unwind the stack.
void StartProc() { support::the_logger().log_start_proc(); }
void StopProc() { support::the_logger().log_stop_proc(); }

}  // namespace forms::logging
