// Where a benchmark finds the program directory and the simulator, in the
// build tree (build/bench beside build/program and build/sim) and installed
// (inside the program directory, where HLVDm looks for Burnsuite.ini beside
// its host program).
#pragma once

#include <string>

namespace benchlayout {

struct Layout {
  std::string program_dir;  // HLVDm.so, firmlift-cli, Burnsuite.ini, Target/
  std::string sim_program;  // kervo-sim
};

// Worked out once from this program's own path.
const Layout& Here();

}  // namespace benchlayout
