#pragma once
// The logging switches of the command line.
#include <string>
#include <vector>

namespace support {

struct log_switches {
  bool trace = false;
  bool communication = false;
  bool debug = false;
  bool messages = false;
  bool viewer = false;  // copy of every entry to the system log
  bool no_debug = false;
};

// Whole arguments, any letter case; "/no_debug" clears all the others.
log_switches parse_log_switches(const std::vector<std::string>& args);

}  // namespace support
