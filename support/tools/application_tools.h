#pragma once
// Process-wide facts of the program: its command line, base name, the
// allow-restart flag and whether its main window exists.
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

}  // namespace support
