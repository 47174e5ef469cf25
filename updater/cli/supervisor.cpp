#include "updater/cli/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "updater/cli/exit_codes.h"
#include "platform/library.h"

extern char** environ;

namespace cli {
namespace {

struct Worker {
  pid_t pid = -1;
  int fd = -1;  // read end of its stdout
  std::string pending;
};

std::vector<std::string> WorkerArgs(const Options& o, const std::string& port, const std::string& job) {
  std::vector<std::string> a = {"firmlift-cli", "worker", "--job", job, "--port", port, o.file};
  if (o.verify) a.push_back("--verify");
  if (o.identify) a.push_back("--identify");
  if (o.no_search) a.push_back("--no-search");
  else a.insert(a.end(), {"--search-timeout", std::to_string(o.search_timeout_s)});
  if (o.require_signed) a.push_back("--require-signed");
  if (!o.expect_sha256.empty()) a.insert(a.end(), {"--expect-sha256", o.expect_sha256});
  a.insert(a.end(), {"--memory-variant", std::to_string(o.memory_variant)});
  if (o.range) {
    char range[32];
    std::snprintf(range, sizeof range, "%X-%X", o.range->first, o.range->second);
    a.insert(a.end(), {"--range", range});
  }
  return a;
}

// The password travels in the environment, never on a command line that
// every user of the machine can read.
std::vector<std::string> WorkerEnvironment(const Options& o) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "FIRMLIFT_PASSWORD=", 18) != 0) env.emplace_back(*e);
  if (o.password) env.push_back("FIRMLIFT_PASSWORD=" + *o.password);
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (std::string& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

bool Spawn(const std::string& exe, std::vector<std::string> args, std::vector<std::string> env, Worker* w,
           std::string* error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  const int rc = ::posix_spawn(&w->pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    *error = std::strerror(rc);
    return false;
  }
  w->fd = fds[0];
  return true;
}

std::string LostResult(const std::string& port, int status) {
  std::string why = "the worker ended without a result";
  if (WIFSIGNALED(status)) why += " (signal " + std::to_string(WTERMSIG(status)) + ")";
  else if (WIFEXITED(status)) why += " (exit " + std::to_string(WEXITSTATUS(status)) + ")";
  JsonLine line;
  line.Add("port", port).Add("event", "result").Add("ok", false).Add("code", kExitWorkerLost)
      .Add("code_name", ExitName(kExitWorkerLost)).Add("duration_s", 0.0).Add("message", why);
  return line.Text();
}

class Run {
 public:
  Run(const Options& o, ViewKind kind) : o_(o), view_(MakeView(kind, stdout)) {
    for (const plat::PortName& p : o.ports) {
      JobState j;
      j.port = p.text();
      jobs_.push_back(j);
    }
    workers_.resize(o.ports.size());
  }

  int Go(const std::string& job) {
    const std::string exe = plat::ExecutablePath();
    for (size_t i = 0; i < workers_.size(); ++i) {
      std::string error;
      if (!Spawn(exe, WorkerArgs(o_, o_.ports[i].text(), job), WorkerEnvironment(o_), &workers_[i], &error)) {
        JobState& j = jobs_[i];
        j.finished = true;
        j.code = kExitSetup;
        j.result = *ParseJsonLine(JsonLine().Add("code_name", ExitName(kExitSetup)).Add("message", error).Text());
      }
    }
    Pump();
    int exit_code = kExitOk;
    for (const JobState& j : jobs_) exit_code = std::max(exit_code, j.code);
    view_->Finish(jobs_, exit_code);
    return exit_code;
  }

 private:
  // Waits on all pipes at once; a worker is done when its pipe closes.
  void Pump() {
    for (;;) {
      std::vector<pollfd> fds;
      std::vector<size_t> index;
      for (size_t i = 0; i < workers_.size(); ++i) {
        if (workers_[i].fd < 0) continue;
        fds.push_back({workers_[i].fd, POLLIN, 0});
        index.push_back(i);
      }
      if (fds.empty()) return;
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      for (size_t k = 0; k < fds.size(); ++k)
        if (fds[k].revents != 0) Read(index[k]);
    }
  }

  void Read(size_t i) {
    Worker& w = workers_[i];
    char buf[4096];
    const ssize_t n = ::read(w.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return;
    if (n > 0) {
      w.pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = w.pending.find('\n')) != std::string::npos) {
        Line(i, w.pending.substr(0, nl));
        w.pending.erase(0, nl + 1);
      }
      // A line that never ends is no report.
      if (w.pending.size() > 64 * 1024) w.pending.clear();
      return;
    }
    ::close(w.fd);
    w.fd = -1;
    int status = 0;
    while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!jobs_[i].finished) {
      const std::string lost = LostResult(jobs_[i].port, status);
      ApplyLine(jobs_[i], *ParseJsonLine(lost));
      view_->Update(jobs_, i, lost);
    }
  }

  void Line(size_t i, const std::string& raw) {
    const auto line = ParseJsonLine(raw);
    // Only the worker's own port: a line naming another is not trusted.
    if (!line || jobs_[i].finished || TextField(*line, "port") != jobs_[i].port) return;
    ApplyLine(jobs_[i], *line);
    view_->Update(jobs_, i, raw);
  }

  const Options& o_;
  std::unique_ptr<JobView> view_;
  std::vector<JobState> jobs_;
  std::vector<Worker> workers_;
};

}  // namespace

int Supervise(const Options& options, const std::string& worker_job, ViewKind view) {
  // A reader of our output that goes away must not kill us before the workers end.
  ::signal(SIGPIPE, SIG_IGN);
  return Run(options, view).Go(worker_job);
}

}  // namespace cli
