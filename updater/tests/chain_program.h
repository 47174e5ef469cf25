#pragma once
// Firmlift as a user or a line controller starts it: the real program in a
// scratch copy of the program directory (it writes the module ini there),
// without a display, its output captured.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace chain {

struct ProgramRun {
  int exit_code = -1;  // -1: killed by the time limit
  std::string out, err;
};

class ScratchProgram {
 public:
  // `fake_dm`: a download manager that succeeds at once, or fails where
  // FAKE_DM_FAIL says, instead of the real chain. `program`: the executable
  // to copy and run (Firmlift or firmlift-cli).
  ScratchProgram(const std::string& name, bool fake_dm, std::string program = "Firmlift");
  ~ScratchProgram();
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path ModuleIni() const;
  // Runs Firmlift with these arguments; `env` adds to (or with an empty value
  // removes from) the test's environment. Standard input is /dev/null; the
  // working directory `cwd`, or the test's own when empty.
  ProgramRun Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                 int limit_s = 120, const std::filesystem::path& cwd = {}) const;

 private:
  std::filesystem::path dir_;
  std::string program_;
};

}  // namespace chain
