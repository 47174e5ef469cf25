/*
 * Builds a throwaway program directory, starts an executable from it as a child process, and
 * collects its two output streams and exit code. The constructor lays out the directory and the
 * destructor deletes it, so files written by one run are still there for the next run of the same
 * object. A run prepares arguments and environment, forks, then reads both pipes until they close
 * or the time limit kills the child.
 */
#include "chain_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "chain_support.h"

namespace fs = std::filesystem;

namespace chain {
namespace {

const fs::path kProgram = FIRMLIFT_PROGRAM_DIR;

// Splits at the first equals sign, so A=b=c gives the value b=c. The entries in `extra` go in last
// and override even the folders set here.
std::vector<std::string> Environment(const fs::path& dir, const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string kv = *e;
    const size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // No display: the program finds its way to the offscreen platform itself.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.erase(name);
  env["XDG_STATE_HOME"] = (dir / "home/state").string();
  env["XDG_DATA_HOME"] = (dir / "home/data").string();
  env["XDG_RUNTIME_DIR"] = (dir / "home/run").string();
  // The tests' own trust (the demo key, no policy), never the machine's.
  env["FIRMLIFT_TRUST_DIR"] = FIRMLIFT_DEMO_TRUST_DIR;
  for (const auto& [k, v] : extra) {
    if (v.empty()) env.erase(k);
    else env[k] = v;
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

// The libraries are links, which a test can swap without touching the originals; the ini, Flash
// and Target are copies, so changes to them stay in the scratch folder.
ScratchProgram::ScratchProgram(const std::string& name, bool fake_dm, std::string program)
    : dir_(ScratchDir("program_" + name)), program_(std::move(program)) {
  fs::copy_file(kProgram / program_, dir_ / program_, fs::copy_options::overwrite_existing);
  for (const char* lib : {"libflplatform.so", "HLVCmd.so", "SERLNKX.so"}) fs::create_symlink(kProgram / lib, dir_ / lib);
  fs::create_symlink(fake_dm ? fs::path(FAKE_DM_SCRIPTED_DIR) / "HLVDm.so" : kProgram / "HLVDm.so", dir_ / "HLVDm.so");
  fs::copy_file(kProgram / "Burnsuite.ini", dir_ / "Burnsuite.ini");
  fs::copy(kProgram / "Flash", dir_ / "Flash", fs::copy_options::recursive);
  fs::copy(kProgram / "Target", dir_ / "Target", fs::copy_options::recursive);
  fs::create_directories(dir_ / "dup");
  fs::create_directories(dir_ / "home/run");
  fs::permissions(dir_ / "home/run", fs::perms::owner_all, fs::perm_options::replace);
}

ScratchProgram::~ScratchProgram() {
  std::error_code ec;
  fs::permissions(ModuleIni(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
  fs::remove_all(dir_, ec);
}

fs::path ScratchProgram::ModuleIni() const { return dir_ / "Target/KELBOARD/Mx/Modul.ini"; }

ProgramRun ScratchProgram::Run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                               int limit_s, const fs::path& cwd, const Watch& watch) const {
  const std::string program = (dir_ / program_).string();
  std::vector<std::string> env_text = Environment(dir_, env);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  ProgramRun run;
  // These descriptors close at execve, but the copies dup2 puts on the standard streams do not
  // inherit that flag and stay open.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    // After the redirections, so that a setup can replace standard input, and before chdir, so its
    // relative paths start from the test's directory.
    if (child_setup_) child_setup_();
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The parent's write ends had to be closed first: while one is open, read never reports the end
  // of that pipe.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_pipes = 2;
  bool killed = false;
  while (open_pipes > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // On a timeout poll returns 0 with no revents, both pipes are skipped, and the check above
    // then kills the child.
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
        // Called from the reading loop itself, so a slow watch holds up both pipes and the
        // deadline check.
        if (i == 0 && watch) watch(pid, run.out);
      } else {
        ::close(fds[i].fd);
        // poll ignores a negative descriptor, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (pollfd& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit with 5 gives 5; a program ended by a signal gives -1 even before the time limit.
  run.exit_code = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace chain
