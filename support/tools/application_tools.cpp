/*
 * Answers questions about the running process and offers a timed wait that can keep a window
 * system served. The arguments are read from procfs as a plain list, which the restart and
 * affinity checks then scan for their switches. The main-window flag is a lone atomic, while the
 * registered pump is shared under a mutex between its setter and the wait.
 */
#include "support/tools/application_tools.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/paths.h"
#include "platform/ticks.h"
#include "support/tools/conversions.h"
#include "support/tools/custom_thread.h"
#include "support/tools/file_text.h"
#include "support/tools/version_info.h"

namespace support {

namespace {
std::atomic<bool> g_main_window{false};
std::mutex g_pump_mutex;
std::function<void()> g_pump;
}

std::vector<std::string> command_line_args() {
  // An unreadable record counts as an empty one, and the result is then an empty list.
  const std::string all = read_file_text("/proc/self/cmdline").value_or(std::string());
  std::vector<std::string> args;
  size_t at = 0;
  while (at < all.size()) {
    // A NUL ends each argument, so empty ones survive: prog, NUL, NUL, x, NUL gives "prog", "" and
    // "x", and the program name is dropped afterwards.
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
  // A leading dot belongs to the name: ".tool" stays whole, while "tool.x.bin" becomes "tool.x".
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

// On Linux the first thread's id equals the process id.
bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

std::string ProgramDir() { return plat::ProgramDir(); }

bool PinToFirstProcessor(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (same_text(arg, "/use_both_cpu")) return false;
  }
  uint64_t process_mask = 0;
  uint64_t system_mask = 0;
  if (!plat::GetAffinityMasks(&process_mask, &system_mask)) return false;
  if (system_mask > 1) {
    plat::SetProcessAffinity(1);
    // The masks are read again so that the answer rests on the affinity in force, not on the
    // request.
    if (!plat::GetAffinityMasks(&process_mask, &system_mask)) return false;
  }
  return process_mask == 1;
}

void set_message_pump(std::function<void()> pump) {
  std::lock_guard<std::mutex> lock(g_pump_mutex);
  g_pump = std::move(pump);
}

bool WaitProcessingMessages(int duration_ms, int pause_ms, bool process_messages) {
  const uint32_t start = plat::GetTickCount();
  const uint32_t duration = duration_ms > 0 ? static_cast<uint32_t>(duration_ms) : 0;
  while (plat::TicksSince(start) <= duration) {
    // The pump is copied under the lock and called after its release, so a pump that calls
    // set_message_pump does not deadlock.
    std::function<void()> pump;
    if (process_messages && !application_terminating()) {
      std::lock_guard<std::mutex> lock(g_pump_mutex);
      pump = g_pump;
    }
    if (pump) pump();
    const uint32_t elapsed = plat::TicksSince(start);
    // The wait is over only when elapsed exceeds the duration, hence the extra tick in the sleep
    // below: at 30 of 100 it sleeps 71.
    if (elapsed > duration) break;
    // Nothing to pump and no pause: sleep out the rest instead of spinning.
    if (pause_ms > 0) plat::Sleep(static_cast<uint32_t>(pause_ms));
    else if (!pump) plat::Sleep(duration - elapsed + 1);
  }
  return true;
}

}  // namespace support
