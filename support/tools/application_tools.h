#pragma once
// Process-wide facts of the program: its command line, base name, the
// allow-restart flag and whether its main window exists; its directory, the
// processor-affinity rule and a wait that keeps the user interface alive.
#include <functional>
#include <string>
#include <vector>

namespace support {

// The arguments after the program name (from the kernel's record of the
// command line, so available before main runs).
std::vector<std::string> command_line_args();
// The program file name without directory and extension.
std::string program_base_name();
// True when an argument equals "/allow_restart" (any letter case).
bool allow_restart_requested(const std::vector<std::string>& args);

void set_main_window_exists(bool exists);
bool main_window_exists();
// True on the process's main thread.
bool is_main_thread();

// Directory of the running executable, ending in "/".
std::string ProgramDir();
// Unless an argument equals "/use_both_cpu" (any letter case), pins the
// process to the first processor when the system has more than one. True
// when the process now runs on the first processor only.
bool PinToFirstProcessor(const std::vector<std::string>& args);
// Returns once more than `duration_ms` passed; meanwhile processes pending
// window messages (when asked and the application is not terminating) and
// sleeps `pause_ms` between rounds. Always true.
bool WaitProcessingMessages(int duration_ms, int pause_ms, bool process_messages);
// The window system's message pump, registered by a program with windows.
void set_message_pump(std::function<void()> pump);

}  // namespace support
