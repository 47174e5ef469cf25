/*
 * Runs a program as a child process with its standard input and output on pipes. Start() spawns it
 * and takes the first output line as the device path; the input pipe then stays open as the
 * child's sign to keep running. Finish() closes that pipe, reaps the child and keeps its resource
 * usage, from which CpuSeconds() adds user and system time.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

namespace chainbench {

SimProcess::~SimProcess() { Finish(); }

bool SimProcess::Start(const std::string& program, const std::vector<std::string>& args, std::string* error) {
  int in[2], out[2];
  // O_CLOEXEC keeps the original pipe ends out of the child; only the dup2 copies on 0 and 1
  // survive the exec. If the child inherited in[1], closing it here would never give it end of
  // file.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    *error = "no pipes";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // Stored before rc is checked, so that Finish() in the destructor closes it after a failed spawn
  // too.
  stdin_fd_ = in[1];
  if (rc != 0) {
    pid_ = -1;
    ::close(out[0]);
    *error = "cannot start " + program;
    return false;
  }
  // The first line is the device path.
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') device_ += c;
  ::close(out[0]);
  if (device_.empty()) {
    *error = program + " printed no device path";
    Finish();
    return false;
  }
  return true;
}

int SimProcess::Finish() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
  // A second call, or one without a child, ends here with -1 and leaves usage_ as it was.
  if (pid_ < 0) return -1;
  int status = 0;
  const pid_t r = ::wait4(pid_, &status, 0, &usage_);
  pid_ = -1;
  return (r > 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

double SimProcess::CpuSeconds() const {
  return usage_.ru_utime.tv_sec + usage_.ru_stime.tv_sec + (usage_.ru_utime.tv_usec + usage_.ru_stime.tv_usec) / 1e6;
}

}  // namespace chainbench
