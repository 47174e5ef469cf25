#include "updater/cli/supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "updater/cli/board_files.h"
#include "updater/cli/exit_codes.h"
#include "updater/cli/line_outbox.h"
#include "updater/cli/package_commands.h"
#include "updater/cli/run_image.h"
#include "updater/console/stop_signals.h"
#include "updater/cli/timestamps.h"
#include "updater/cli/unit_records.h"
#include "platform/library.h"
#include "platform/port_details.h"
#include "platform/serial.h"

extern char** environ;

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

struct Process {
  pid_t pid = -1;
  int fd = -1;  // read end of its stdout
  std::string pending;
  std::string work_dir;  // made here, removed here whatever ended the worker
};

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

// The worker starts with no signal blocked and in a process group of its
// own: a Ctrl-C on the terminal reaches the front end alone, which stops the
// workers in order.
bool Spawn(const std::string& exe, std::vector<std::string> args, std::vector<std::string> env, Process* p,
           std::string* error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  const int rc = ::posix_spawn(&p->pid, exe.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    *error = std::strerror(rc);
    return false;
  }
  p->fd = fds[0];
  return true;
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

// A fixture: one port, the job on it now, and (in a station) its shift.
struct Fixture {
  JobState state;
  Process proc;
  enum class Phase { kIdle, kJob, kFreeing } phase = Phase::kIdle;
  bool out_of_service = false;  // a station fixture whose port is unusable
  int retries = 0;              // used for the current unit
  Clock::time_point started;
  std::string started_utc;
  plat::PortDetails adapter;
};

class Run {
 public:
  Run(const Options& o, const std::string& job, ViewKind kind, std::string program_dir)
      : o_(o), job_(job), station_(o.command == Command::kStation), program_dir_(std::move(program_dir)),
        view_(MakeView(kind, stdout, station_)) {
    for (const plat::PortName& p : o.ports) {
      Fixture f;
      f.state.port = p.text();
      const std::string device = p.Device();
      if (!device.empty()) f.adapter = plat::ReadPortDetails(device);
      fixtures_.push_back(std::move(f));
    }
  }

  int Go() {
    RunSummary summary;
    if (!Prepare(&summary)) {
      Finish(summary);
      return summary.exit_code;
    }
    for (size_t i = 0; i < fixtures_.size(); ++i) StartJob(i);
    Pump();
    StopLineSender();
    summary.exit_code = exit_code_;
    summary.devices = units_;
    summary.failed = failed_;
    summary.stopped = signals_.stopping();
    summary.fixtures = station_ ? static_cast<int>(fixtures_.size()) : 0;
    Finish(summary);
    return summary.exit_code;
  }

 private:
  std::vector<JobState> States() const {
    std::vector<JobState> s;
    for (const Fixture& f : fixtures_) s.push_back(f.state);
    return s;
  }

  void Finish(const RunSummary& summary) { view_->Finish(States(), summary); }

  std::string RecordsPath() const { return o_.records.empty() ? UnitRecords::DefaultPath() : o_.records; }

  // The last rows go to the line's server within a short time; what it did
  // not take waits in the file for the next run.
  void StopLineSender() {
    if (!sender_) return;
    sender_->Stop(kLineDrain);
    sender_.reset();
    std::string error;
    linerec::RowBatch left;
    if (records_->PendingRows(1000000, &left, &error) && !left.rows.empty())
      std::fprintf(stderr,
                   "firmlift-cli: %zu rows wait in %s for the line's record server; the next run with "
                   "--records-server delivers them (history --pending lists them)\n",
                   left.rows.size(), RecordsPath().c_str());
  }

  bool Prepare(RunSummary* summary) {
    std::string error;
    records_ = UnitRecords::Open(RecordsPath(), &error);
    if (records_ && !o_.records_server.empty())
      sender_ = StartLineSender(o_.records_server, RecordsPath(), HostName(), &error);
    if (!records_ || (!o_.records_server.empty() && !sender_)) {
      summary->exit_code = kExitSetup;
      summary->message = error;
      return false;
    }
    if (job_ == "flash") {
      image_ = PrepareImage(o_.file, ImagePolicyOf(o_, program_dir_), program_dir_);
      if (image_.code != kExitOk) {
        summary->exit_code = image_.code;
        summary->message = image_.error;
        return false;
      }
    }
    return true;
  }

  std::vector<std::string> WorkerArgs(const Fixture& f, const std::string& job) const {
    const std::string& port = f.state.port;
    std::vector<std::string> a = {"firmlift-cli", "worker", "--job", job, "--port", port,
                                  "--parent", std::to_string(::getpid())};
    if (job == "wait-free") return a;
    a.insert(a.end(), {"--work-dir", f.proc.work_dir, job_ == "flash" ? image_.hex_path() : o_.file});
    if (o_.verify) a.push_back("--verify");
    if (o_.identify) a.push_back("--identify");
    if (station_) a.push_back("--wait-free");  // searches without a time limit
    if (o_.no_search) a.push_back("--no-search");
    else a.insert(a.end(), {"--search-timeout", std::to_string(o_.search_timeout_s)});
    if (o_.range) {
      char range[32];
      std::snprintf(range, sizeof range, "%X-%X", o_.range->first, o_.range->second);
      a.insert(a.end(), {"--range", range});
    }
    return a;
  }

  void StartWorker(size_t i, const std::string& job) {
    Fixture& f = fixtures_[i];
    f.proc = Process{};
    std::string error;
    if (job != "wait-free") {
      f.proc.work_dir = MakePrivateFolder(f.state.port);
      if (f.proc.work_dir.empty()) error = "cannot create a private folder for the board files";
    }
    if (error.empty() && Spawn(plat::ExecutablePath(), WorkerArgs(f, job), WorkerEnvironment(o_), &f.proc, &error))
      return;
    RemoveWorkDir(f);
    if (job == "wait-free") {
      f.phase = Fixture::Phase::kIdle;
      return;
    }
    FrontEndResult(i, kExitSetup, error);
  }

  void StartJob(size_t i) {
    Fixture& f = fixtures_[i];
    f.state.finished = false;
    f.state.step.clear();
    f.state.percent = -1;
    f.state.message = station_ ? "waiting for a device" : "";
    f.phase = Fixture::Phase::kJob;
    f.started = Clock::now();
    f.started_utc = UtcNow();
    StartWorker(i, job_);
  }

  void StartFreeing(size_t i) {
    Fixture& f = fixtures_[i];
    f.phase = Fixture::Phase::kFreeing;
    f.state.finished = false;
    f.state.message = "take the device off";
    f.state.percent = -1;
    StartWorker(i, "wait-free");
  }

  static void RemoveWorkDir(Fixture& f) {
    if (f.proc.work_dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(f.proc.work_dir, ec);
    f.proc.work_dir.clear();
  }

  // A result the front end makes itself: the worker could not start, ended
  // without one, or was ended at once by a second signal.
  void FrontEndResult(size_t i, int code, const std::string& why) {
    Fixture& f = fixtures_[i];
    JsonLine line = EventLine("result");
    line.Add("port", f.state.port).Add("ok", false).Add("code", code).Add("code_name", ExitName(code));
    if (!f.state.step.empty()) line.Add("step", f.state.step);
    line.Add("verify", o_.verify).Add("started", f.started_utc)
        .Add("duration_s", std::chrono::duration<double>(Clock::now() - f.started).count()).Add("message", why);
    Result(i, *ParseJsonLine(line.Text()));
  }

  // Adds what the front end knows to a result: the image, the adapter, the
  // retries, the station.
  JsonObject Enrich(const Fixture& f, JsonObject result) const {
    const auto text = [&](const char* key, const std::string& v) {
      if (!v.empty()) result[key] = JsonValue{JsonValue::Kind::kString, v, 0, false};
    };
    if (job_ == "flash") {
      text("image", o_.file);
      text("image_sha256", image_.sha256);
      // Which firmware, and who vouched for it, as the package says.
      if (image_.source && image_.source->from_package()) {
        const package::PackageVerdict& v = image_.source->verdict();
        text("package_signature", v.SignatureState());
        if (v.manifest) text("package_version", v.manifest->version);
      }
    }
    text("adapter_serial", f.adapter.serial);
    text("adapter_by_id", f.adapter.by_id);
    if (station_) text("station", StationName());
    result["retries"] = JsonValue{JsonValue::Kind::kNumber, "", static_cast<double>(f.retries), false};
    return result;
  }

  std::string StationName() const { return o_.station.empty() ? HostName() : o_.station; }

  void Record(const Fixture& f, const JsonObject& r) {
    UnitRecord u;
    u.started = TextField(r, "started", f.started_utc);
    u.ended = TextField(r, "time", UtcNow());
    u.station = StationName();
    u.port = f.state.port;
    u.adapter_serial = f.adapter.serial;
    u.adapter_by_id = f.adapter.by_id;
    u.image_path = job_ == "flash" ? o_.file : "";
    u.image_sha256 = image_.sha256;
    u.job = job_;
    u.ok = BoolField(r, "ok");
    u.code = static_cast<int>(NumberField(r, "code", kExitWorkerLost));
    u.code_name = TextField(r, "code_name");
    u.step = TextField(r, "step");
    u.dm_code_name = TextField(r, "dm_code_name");
    u.duration_s = NumberField(r, "duration_s");
    u.verify = TextField(r, "verify_result");
    u.retries = f.retries;
    u.log_file = TextField(r, "log_file");
    u.message = TextField(r, "message");
    u.serial_number = TextField(r, "serial_number");
    u.firmware_before = TextField(r, "firmware_before");
    u.firmware_after = TextField(r, "firmware_after");
    u.host = HostName();
    std::string error;
    if (!records_->Add(u, &error)) std::fprintf(stderr, "firmlift-cli: %s\n", error.c_str());
    else if (sender_) sender_->Notify();
  }

  void Result(size_t i, const JsonObject& raw) {
    Fixture& f = fixtures_[i];
    JsonObject r = Enrich(f, raw);
    const int code = static_cast<int>(NumberField(r, "code", kExitWorkerLost));
    if (code != kExitOk && Retryable(r) && f.retries < o_.retries && !signals_.stopping()) {
      r["event"].text = "retry";
      view_->Update(States(), i, JsonText(r));
      ++f.retries;
      retry_pending_[i] = true;
      return;
    }
    // A station's worker stopped while it waited for a device had no unit.
    const bool no_unit = station_ && code == kExitAborted && TextField(r, "step") == "Search";
    ApplyLine(f.state, r);
    if (!no_unit) {
      Record(f, r);
      ++units_;
      if (code != kExitOk) {
        ++failed_;
        exit_code_ = std::max(exit_code_, code);
      }
      (code == kExitOk ? f.state.units_ok : f.state.units_failed)++;
      f.state.last_result = ResultText(f.state);
    }
    if (station_ && (code == kExitSetup || code == kExitUsage)) f.out_of_service = true;
    view_->Update(States(), i, JsonText(r));
  }

  void Line(size_t i, const std::string& raw) {
    Fixture& f = fixtures_[i];
    const auto line = ParseJsonLine(raw);
    // Only the worker's own port: a line naming another is not trusted.
    if (!line || f.state.finished || TextField(*line, "port") != f.state.port) return;
    if (TextField(*line, "event") == "result") {
      if (f.phase == Fixture::Phase::kJob) Result(i, *line);
      return;
    }
    ApplyLine(f.state, *line);
    view_->Update(States(), i, raw);
  }

  // The worker's pipe closed: it ended.
  void Ended(size_t i) {
    Fixture& f = fixtures_[i];
    ::close(f.proc.fd);
    f.proc.fd = -1;
    int status = 0;
    while (::waitpid(f.proc.pid, &status, 0) < 0 && errno == EINTR) {
    }
    f.proc.pid = -1;
    RemoveWorkDir(f);
    const Fixture::Phase was = f.phase;
    f.phase = Fixture::Phase::kIdle;
    if (was == Fixture::Phase::kJob && !f.state.finished && !retry_pending_[i]) {
      std::string why = "the worker ended without a result";
      if (WIFSIGNALED(status)) why += " (signal " + std::to_string(WTERMSIG(status)) + ")";
      else if (WIFEXITED(status)) why += " (exit " + std::to_string(WEXITSTATUS(status)) + ")";
      FrontEndResult(i, kExitWorkerLost, why);
    }
    if (signals_.stopping() || f.out_of_service) return;
    if (retry_pending_[i]) {
      retry_pending_[i] = false;
      f.state.finished = false;
      f.phase = Fixture::Phase::kJob;
      f.started = Clock::now();
      StartWorker(i, job_);
    } else if (station_ && was == Fixture::Phase::kJob) {
      StartFreeing(i);
    } else if (station_ && was == Fixture::Phase::kFreeing) {
      f.retries = 0;
      StartJob(i);
    }
  }

  void Read(size_t i) {
    Process& p = fixtures_[i].proc;
    char buf[4096];
    const ssize_t n = ::read(p.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
      Ended(i);
      return;
    }
    p.pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = p.pending.find('\n')) != std::string::npos) {
      const std::string line = p.pending.substr(0, nl);
      p.pending.erase(0, nl + 1);
      Line(i, line);
    }
    // A line that never ends is no report.
    if (p.pending.size() > 64 * 1024) p.pending.clear();
  }

  void SignalWorkers(int sig) {
    for (const Fixture& f : fixtures_)
      if (f.proc.pid > 0) ::kill(f.proc.pid, sig);
  }

  // The second signal: every worker ends now; its device's result says so.
  void EndAtOnce() {
    SignalWorkers(SIGKILL);
    for (size_t i = 0; i < fixtures_.size(); ++i) {
      Fixture& f = fixtures_[i];
      if (f.proc.fd < 0) continue;
      const bool had_job = f.phase == Fixture::Phase::kJob && !f.state.finished;
      f.phase = Fixture::Phase::kIdle;
      ::close(f.proc.fd);
      f.proc.fd = -1;
      while (::waitpid(f.proc.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      f.proc.pid = -1;
      RemoveWorkDir(f);
      if (had_job) FrontEndResult(i, kExitAborted, "ended at once by a second signal");
    }
  }

  // Waits on all pipes and the signals at once; done when no worker is left.
  void Pump() {
    bool stop_sent = false;
    for (;;) {
      if (signals_.stopping() && !stop_sent) {
        SignalWorkers(SIGTERM);
        stop_sent = true;
      }
      std::vector<pollfd> fds = {{signals_.stop().PollFd(), POLLIN, 0}, {signals_.urgent().PollFd(), POLLIN, 0}};
      std::vector<size_t> index;
      for (size_t i = 0; i < fixtures_.size(); ++i) {
        if (fixtures_[i].proc.fd < 0) continue;
        fds.push_back({fixtures_[i].proc.fd, POLLIN, 0});
        index.push_back(i);
      }
      if (index.empty()) return;
      if (stop_sent) fds[0].events = 0;  // stays set; seen once is enough
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) {
        EndAtOnce();
        return;
      }
      for (size_t k = 2; k < fds.size(); ++k)
        if (fds[k].revents != 0) Read(index[k - 2]);
    }
  }

  const Options& o_;
  const std::string job_;
  const bool station_;
  const std::string program_dir_;
  updater::StopSignals signals_;
  std::unique_ptr<JobView> view_;
  std::unique_ptr<UnitRecords> records_;
  // Delivers the rows to the line's server (--records-server); declared after
  // the file so that it ends first.
  std::unique_ptr<linerec::LineSender> sender_;
  RunImage image_;
  std::vector<Fixture> fixtures_;
  std::map<size_t, bool> retry_pending_;
  int exit_code_ = kExitOk;
  int units_ = 0;
  int failed_ = 0;
};

}  // namespace

int Supervise(const Options& options, const std::string& worker_job, ViewKind view, const std::string& program_dir) {
  // A reader of our output that goes away must not kill us before the workers end.
  ::signal(SIGPIPE, SIG_IGN);
  return Run(options, worker_job, view, program_dir).Go();
}

}  // namespace cli
