#pragma once
// Code addresses to unit (source file name without extension), procedure and
// line, and stack text for log entries.
#include <cstdint>
#include <string>
#include <vector>

namespace support {

struct code_location {
  std::string module;     // file name of the executable or library
  std::string unit;       // source file base name without extension
  std::string procedure;  // demangled function name
  int line = 0;           // 0 without debug information
  bool resolved() const { return !unit.empty() && !procedure.empty() && line != 0; }
};

// For a return address pass the address itself; the lookup steps back into the call.
code_location resolve_address(uintptr_t address, bool is_return_address = true);
// Return addresses of the calling thread's stack, innermost first, without
// the `skip` innermost frames (this function excluded).
std::vector<void*> capture_stack(int skip = 0);
// One text per frame, outermost first, joined by "|".
std::string stack_text(const std::vector<void*>& frames);

}  // namespace support
