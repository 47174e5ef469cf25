#pragma once
// Firmlift as a user or a line controller starts it: the real program in a
// scratch copy of the program directory (it writes the module ini there),
// without a display, its output captured.
#include <sys/types.h>

#include <filesystem>
#include <functional>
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
  // working directory `cwd`, or the test's own when empty. `watch` sees the
  // standard output so far after each piece of it, with the program's
  // process id (to send it a signal, say).
  using Watch = std::function<void(pid_t pid, const std::string& out)>;
  ProgramRun Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                 int limit_s = 120, const std::filesystem::path& cwd = {}, const Watch& watch = {}) const;
  // Runs in the started process before the program (only what is safe
  // after fork: setrlimit, signal, open, dup2), for the runs after this call:
  // a file-size limit, standard input from a file.
  void SetChildSetup(std::function<void()> setup) { child_setup_ = std::move(setup); }

 private:
  std::filesystem::path dir_;
  std::string program_;
  std::function<void()> child_setup_;
};

}  // namespace chain
