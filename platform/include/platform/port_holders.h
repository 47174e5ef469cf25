#pragma once
// Which processes hold a serial device, found by looking only: the device is
// never opened, so its settings and modem lines stay as they are.
#include <string>
#include <vector>

#include "platform/export.h"

namespace plat {

struct PortHolder {
  int pid = 0;
  std::string command;  // /proc/<pid>/comm; empty when unreadable
};

// Processes with `device` open, as far as this user can see them: open
// descriptors of the processes whose /proc/<pid>/fd is readable, and flock(2)
// locks of any process (/proc/locks). Ordered by pid, each once.
PLAT_API std::vector<PortHolder> FindPortHolders(const std::string& device);

// "process 1234 (minicom), process 99" or empty.
PLAT_API std::string DescribeHolders(const std::vector<PortHolder>& holders);

}  // namespace plat
