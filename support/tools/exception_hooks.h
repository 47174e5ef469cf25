#pragma once
// Exception reporting: the raise notification for every C++ exception thrown
// in the process, the last-chance (std::terminate) handler, the handler for
// exceptions escaping a GUI event loop, and the assertion handler. They
// report to the logger that installed the hooks.
#include <string>
#include <typeinfo>

namespace support {

class Tlogger;

void install_exception_hooks(Tlogger* logger);
// Only when `logger` is the one installed.
void remove_exception_hooks(Tlogger* logger);
bool exception_hooks_installed();

// Call from inside a catch block around the GUI event loop's dispatch: the
// exception is logged and shown in no other way.
void handle_gui_exception();
// A failed assertion (message may be empty) at file:line.
void assertion_handler(const std::string& message, const char* file, int line);

namespace detail {
// The raise notification (called by the throw hook).
void on_raise(void* object, const std::type_info* type, void* address);
bool throw_hook_linked();
}  // namespace detail

}  // namespace support

// Checks a condition; a failure goes to the log as an ASSERTION entry.
#define SUPPORT_ASSERT(condition, message) \
  do {                                     \
    if (!(condition)) ::support::assertion_handler((message), __FILE__, __LINE__); \
  } while (0)
