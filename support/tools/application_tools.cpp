#include "support/tools/application_tools.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "support/tools/conversions.h"
#include "support/tools/file_text.h"
#include "support/tools/version_info.h"

namespace support {

namespace {
std::atomic<bool> g_main_window{false};
}

std::vector<std::string> command_line_args() {
  const std::string all = read_file_text("/proc/self/cmdline").value_or(std::string());
  std::vector<std::string> args;
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

std::string program_base_name() {
  std::string name = own_program_file();
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

bool allow_restart_requested(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (same_text(arg, "/allow_restart")) return true;
  }
  return false;
}

void set_main_window_exists(bool exists) { g_main_window.store(exists); }
bool main_window_exists() { return g_main_window.load(); }

bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace support
