#include "log_adapter.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

// Until the program logger is linked in, entries go to standard error;
// FIRMLIFT_FORMS_LOG=0 silences them (test runs).
namespace forms::logging {

namespace {
std::mutex g_mutex;

bool Enabled() {
  static const bool enabled = [] {
    const char* v = std::getenv("FIRMLIFT_FORMS_LOG");
    return !(v && v[0] == '0');
  }();
  return enabled;
}

void Write(const char* type, const std::string& context, const std::string& message) {
  if (!Enabled()) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  std::fprintf(stderr, "%s;%s;%s\n", type, context.c_str(), message.c_str());
}
}  // namespace

std::string ContextText() { return ""; }
void Info(const std::string& context, const std::string& message) { Write("0", context, message); }
void Assertion(const std::string& context, const std::string& message) { Write("1", context, message); }
void Exception(const std::string& context, const std::string& message) { Write("2", context, message); }
// The communication channel is off unless switched on; the fallback keeps it off.
void Communication(const std::string&, const std::string&) {}
void StartProc() {}
void StopProc() {}

}  // namespace forms::logging
