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
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "updater/cli/board_files.h"
#include "updater/cli/exit_codes.h"
#include "updater/cli/package_commands.h"
#include "updater/cli/record_writer.h"
#include "updater/cli/run_image.h"
#include "updater/console/stop_signals.h"
#include "updater/cli/timestamps.h"
#include "updater/cli/unit_records.h"
#include "updater/text/terminal_text.h"
#include "platform/library.h"
#include "platform/port_details.h"
#include "platform/serial.h"

extern char** environ;

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

struct Process {
  pid_t pid = -1;
  int fd = -1;     // read end of its stdout
  int in_fd = -1;  // write end of its stdin: the answer to its "unit" line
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
  int fds[2], in[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (::pipe2(in, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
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
  ::close(in[0]);
  if (rc != 0) {
    ::close(fds[0]);
    ::close(in[1]);
    *error = std::strerror(rc);
    return false;
  }
  p->fd = fds[0];
  p->in_fd = in[1];
  return true;
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

// The real device behind a port, to tell two names of one device apart.
std::string RealDevice(const plat::PortName& p) {
  const std::string device = p.Device();
  if (device.empty()) return "";
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(device, ec);
  return ec ? device : real.string();
}

// "signal SIGINT": the signal a stop came by, as the workers are told it.
int ForwardedSignal(int sig) { return sig == SIGINT || sig == SIGHUP ? sig : SIGTERM; }

// A fixture: one port, the job on it now, and (in a station) its shift.
struct Fixture {
  JobState state;
  Process proc;
  enum class Phase { kIdle, kJob, kFreeing } phase = Phase::kIdle;
  bool out_of_service = false;  // a station fixture whose port is unusable
  int retries = 0;              // used for the current unit
  Clock::time_point started;    // of the current attempt
  std::string started_utc;
  plat::PortDetails adapter;
  // The unit on the fixture: its number for the record writer (0: none
  // yet), its row, when its first attempt began.
  uint64_t unit = 0;
  UnitRecord row;
  Clock::time_point unit_started;
  bool awaiting_open = false;    // its worker waits until the row is written
  bool awaiting_serial = false;  // ... or until a serial number is scanned
  std::string identified_serial;  // what --identify read before the update
};

class Run {
 public:
  Run(const Options& o, const std::string& job, ViewKind kind, std::string program_dir)
      : o_(o), job_(job), station_(o.command == Command::kStation), program_dir_(std::move(program_dir)),
        view_(MakeView(kind, stdout, station_)), owner_(HostName() + ":" + std::to_string(::getpid())) {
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
    // Every row handed over is written before the summary, or said lost.
    for (const UnitRecord& r : writer_->Flush(30000)) {
      std::fprintf(stderr, "firmlift-cli: this record could not be written: %s\n", RecordJsonLine(r).c_str());
      RecordsFailed("the records could not be written (" + records_error_ + ")");
    }
    summary.exit_code = exit_code_;
    summary.devices = units_;
    summary.failed = failed_;
    summary.setup_failed = setup_failed_;
    summary.stopped = signals_.stopping();
    summary.fixtures = station_ ? static_cast<int>(fixtures_.size()) : 0;
    summary.message = stop_reason_;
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

  // Shows a line; a reader of our output that went away ends the run in
  // order, as a stop does.
  void Show(size_t i, const std::string& line) {
    view_->Update(States(), i, line);
    if (std::ferror(stdout) && !signals_.stopping()) {
      stop_reason_ = "the output is gone (its reader ended): the run stops";
      std::fprintf(stderr, "firmlift-cli: %s\n", stop_reason_.c_str());
      signals_.RequestStop();
    }
  }

  bool Prepare(RunSummary* summary) {
    // Two names of one device would run two jobs on one unit.
    std::map<std::string, std::string> seen;
    for (const plat::PortName& p : o_.ports) {
      const std::string real = RealDevice(p);
      if (real.empty()) continue;
      if (const auto other = seen.find(real); other != seen.end()) {
        summary->exit_code = kExitSetup;
        summary->message = other->second + " and " + p.text() + " are the same device (" + real +
                           "): give each fixture once";
        return false;
      }
      seen[real] = p.text();
    }
    std::string error;
    auto records = UnitRecords::Open(o_.records.empty() ? UnitRecords::DefaultPath() : o_.records, &error);
    if (!records) {
      summary->exit_code = kExitSetup;
      summary->message = error;
      return false;
    }
    // Rows a killed front end of this host left open are closed first.
    const int interrupted = records->CloseInterrupted(HostName(), &error);
    if (interrupted > 0)
      std::fprintf(stderr, "firmlift-cli: %d unit record(s) of an earlier run closed as interrupted\n", interrupted);
    if (!error.empty()) {
      summary->exit_code = kExitRecords;
      summary->message = "the records cannot be written: " + error;
      return false;
    }
    writer_ = std::make_unique<RecordWriter>(std::move(records));
    if (job_ == "flash") {
      image_ = PrepareImage(o_.file, ImagePolicyOf(o_, program_dir_), program_dir_);
      for (const std::string& w : image_.source->verdict().warnings)
        std::fprintf(stderr, "firmlift-cli: warning: %s\n", text_encoding::TerminalSafe(w).c_str());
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
    if (job == "wait-free") {
      // A unit that restarted into its firmware holds the fixture as long as
      // it answers; another serial number is the next unit.
      if (o_.identify) a.push_back("--identify");
      if (o_.identify && !f.identified_serial.empty()) a.insert(a.end(), {"--serial", f.identified_serial});
      return a;
    }
    a.insert(a.end(), {"--work-dir", f.proc.work_dir, job_ == "flash" ? image_.hex_path() : o_.file, "--gate"});
    if (o_.verify) a.push_back("--verify");
    if (o_.identify) a.push_back("--identify");
    if (o_.allow_older) a.push_back("--allow-older");
    if (o_.allow_reinstall) a.push_back("--allow-reinstall");
    if (o_.skip_battery_check) a.push_back("--skip-battery-check");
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
    f.unit = 0;
    f.retries = 0;
    f.identified_serial.clear();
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
    line.Add("verify", o_.verify);
    if (o_.verify) line.Add("verify_result", "not run");
    line.Add("started", f.started_utc)
        .Add("duration_s", std::chrono::duration<double>(Clock::now() - f.started).count()).Add("message", why);
    Result(i, *ParseJsonLine(line.Text()));
  }

  // Adds what the front end knows to a result: the image, the adapter, the
  // retries, the station, the unit's serial number and, for a unit with a
  // record, its first start and its time over all attempts.
  JsonObject Enrich(const Fixture& f, JsonObject result) const {
    const auto text = [&](const char* key, const std::string& v) {
      if (!v.empty()) result[key] = JsonValue{JsonValue::Kind::kString, v, 0, false};
    };
    if (job_ == "flash") {
      text("image", o_.file);
      text("image_sha256", image_.sha256);
      text("package_sha256", image_.package_sha256);
      text("package_signature", PackageSignature());
      text("package_version", PackageVersion());
    }
    text("adapter_serial", f.adapter.serial);
    text("adapter_by_id", f.adapter.by_id);
    if (station_) text("station", StationName());
    if (f.unit != 0 && TextField(result, "serial_number").empty()) text("serial_number", f.row.serial_number);
    if (f.unit != 0) {
      text("started", f.row.started);
      result["duration_s"] = JsonValue{JsonValue::Kind::kNumber, "", Seconds(f.unit_started), false};
    }
    result["retries"] = JsonValue{JsonValue::Kind::kNumber, "", static_cast<double>(f.retries), false};
    return result;
  }

  static double Seconds(Clock::time_point since) {
    return std::round(std::chrono::duration<double>(Clock::now() - since).count() * 1000) / 1000;
  }

  // Which firmware, and who vouched for it, as the package says.
  std::string PackageSignature() const {
    return image_.source && image_.source->from_package() ? image_.source->verdict().SignatureState() : "";
  }
  std::string PackageVersion() const {
    if (!image_.source || !image_.source->from_package()) return "";
    const package::PackageVerdict& v = image_.source->verdict();
    return v.manifest ? v.manifest->version : "";
  }

  std::string StationName() const { return o_.station.empty() ? HostName() : o_.station; }

  // The row of the unit now on fixture i as the front end knows it.
  UnitRecord NewRow(const Fixture& f) const {
    UnitRecord u;
    u.started = UtcNow();
    u.ended = u.started;
    u.station = StationName();
    u.port = f.state.port;
    u.adapter_serial = f.adapter.serial;
    u.adapter_by_id = f.adapter.by_id;
    u.image_path = job_ == "flash" ? o_.file : "";
    u.image_sha256 = image_.sha256;
    u.job = job_;
    u.verify = o_.verify ? "not run" : "";
    u.state = "open";
    u.owner = owner_;
    u.package_version = PackageVersion();
    u.package_signature = PackageSignature();
    u.serial_number = !o_.serial.empty() ? o_.serial : f.identified_serial;
    return u;
  }

  // Hands the row of fixture i's unit to the writer as it stands now.
  void SaveRow(Fixture& f) {
    f.row.ended = UtcNow();
    f.row.duration_s = Seconds(f.unit_started);
    f.row.retries = f.retries;
    writer_->Save(f.unit, f.row);
  }

  // The worker found a device and waits to be let go on: the unit's row is
  // opened first (a retry's row is open already); a station reading serial
  // numbers from its input waits for the next one.
  void UnitFound(size_t i, const JsonObject& line) {
    Fixture& f = fixtures_[i];
    if (!taking_) {
      Answer(i, "refuse not flashed: " + stop_reason_);
      return;
    }
    const std::string log_file = TextField(line, "log_file");
    if (f.unit != 0) {
      f.row.log_file = log_file;
      Answer(i, "go");
      return;
    }
    f.unit = ++units_begun_;
    f.unit_started = station_ ? Clock::now() : f.started;
    f.row = NewRow(f);
    if (!station_) f.row.started = f.started_utc;
    f.row.log_file = log_file;
    f.row.step = TextField(line, "step", f.state.step);
    if (o_.serial_from == "stdin") {
      f.awaiting_serial = true;
      f.state.message = "scan the unit's serial number";
      Show(i, "");
      TakeSerials();
      return;
    }
    OpenRow(i);
  }

  void OpenRow(size_t i) {
    Fixture& f = fixtures_[i];
    f.awaiting_open = true;
    SaveRow(f);
  }

  // Scanned serial numbers go to the units waiting for one, in the order
  // the units were found.
  void TakeSerials() {
    for (;;) {
      Fixture* next = nullptr;
      for (Fixture& f : fixtures_)
        if (f.awaiting_serial && (next == nullptr || f.unit < next->unit)) next = &f;
      if (next != nullptr && !serials_.empty()) {
        next->row.serial_number = serials_.front();
        serials_.pop_front();
        next->awaiting_serial = false;
        OpenRow(static_cast<size_t>(next - fixtures_.data()));
        continue;
      }
      // The input ended and its numbers are used up: the shift is over.
      if (!stdin_open_ && serials_.empty()) StopTaking("the serial numbers' input ended");
      return;
    }
  }

  void ReadSerials() {
    char buf[1024];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
      stdin_open_ = false;
      if (const std::string last = SingleLine(stdin_pending_); !last.empty()) serials_.push_back(last);
      TakeSerials();
      return;
    }
    stdin_pending_.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = stdin_pending_.find('\n')) != std::string::npos;) {
      std::string serial = SingleLine(stdin_pending_.substr(0, nl));
      stdin_pending_.erase(0, nl + 1);
      if (!serial.empty()) serials_.push_back(serial);
    }
    if (stdin_pending_.size() > 4096) stdin_pending_.clear();
    TakeSerials();
  }

  // The writer's outcomes: an opened row lets its worker go on; any row
  // that could not be written ends the taking of units.
  void RecordOutcomes() {
    for (const RecordWriter::Outcome& o : writer_->TakeOutcomes()) {
      for (size_t i = 0; i < fixtures_.size(); ++i) {
        Fixture& f = fixtures_[i];
        if (f.unit != o.unit || !f.awaiting_open) continue;
        f.awaiting_open = false;
        if (o.ok) {
          Answer(i, "go");
          continue;
        }
        // Not flashed, so no unit to record: its result says why.
        writer_->Drop(f.unit);
        f.unit = 0;
        Answer(i, "refuse not flashed: its record cannot be written (" + o.error + ")");
      }
      if (!o.ok) {
        records_error_ = o.error;
        RecordsFailed("the records cannot be written (" + o.error + ")");
      }
    }
  }

  void RecordsFailed(const std::string& why) {
    exit_code_ = GraverExit(exit_code_, kExitRecords);
    StopTaking(why + ": no further unit is taken");
  }

  // No unit is taken any more: fixtures without one stop; units being
  // flashed finish and are recorded.
  void StopTaking(const std::string& why) {
    if (!taking_) return;
    taking_ = false;
    stop_reason_ = why;
    std::fprintf(stderr, "firmlift-cli: %s\n", why.c_str());
    for (size_t i = 0; i < fixtures_.size(); ++i) {
      Fixture& f = fixtures_[i];
      if (f.awaiting_serial) {
        writer_->Drop(f.unit);
        f.unit = 0;
        Answer(i, "refuse not flashed: " + why);
      } else if (station_ && f.proc.pid > 0 && f.unit == 0) {
        ::kill(f.proc.pid, SIGTERM);
      }
    }
  }

  void Answer(size_t i, const std::string& answer) {
    Fixture& f = fixtures_[i];
    f.awaiting_serial = false;
    if (f.proc.in_fd < 0) return;
    const std::string line = answer + "\n";
    // A worker that is gone reads nothing; its end is seen on its pipe.
    if (::write(f.proc.in_fd, line.data(), line.size()) < 0) {
    }
  }

  void CloseRow(Fixture& f, const JsonObject& r) {
    f.row.ok = BoolField(r, "ok");
    f.row.code = static_cast<int>(NumberField(r, "code", kExitWorkerLost));
    f.row.code_name = TextField(r, "code_name");
    f.row.step = TextField(r, "step");
    f.row.dm_code_name = TextField(r, "dm_code_name");
    f.row.verify = TextField(r, "verify_result");
    if (const std::string log = TextField(r, "log_file"); !log.empty()) f.row.log_file = log;
    f.row.message = TextField(r, "message");
    if (const std::string serial = TextField(r, "serial_number"); !serial.empty() && f.row.serial_number.empty())
      f.row.serial_number = serial;
    f.row.firmware_before = TextField(r, "firmware_before");
    f.row.firmware_after = TextField(r, "firmware_after");
    f.row.state = "done";
    f.row.owner.clear();
    SaveRow(f);
  }

  void Result(size_t i, const JsonObject& raw) {
    Fixture& f = fixtures_[i];
    JsonObject r = Enrich(f, raw);
    const int code = static_cast<int>(NumberField(r, "code", kExitWorkerLost));
    if (code != kExitOk && Retryable(r) && f.retries < o_.retries && !signals_.stopping() && taking_) {
      JobState attempt = f.state;
      ApplyLine(attempt, r);
      r["event"].text = "retry";
      Show(i, JsonText(r));
      ++f.retries;
      if (f.unit != 0) {
        f.row.attempt_failures += (f.row.attempt_failures.empty() ? "" : "; ") + ResultText(attempt) + " (" +
                                  TextField(r, "message") + ")";
        SaveRow(f);
      }
      retry_pending_[i] = true;
      return;
    }
    // A station's worker stopped while it waited for a device had no unit:
    // no result, no row.
    const bool no_unit =
        station_ && f.unit == 0 && code == kExitAborted &&
        (TextField(r, "step") == "Search" || TextField(r, "step") == "Identify" || !taking_);
    // A port or set-up that failed before any unit was touched is no unit.
    const bool setup = f.unit == 0 && (code == kExitSetup || code == kExitUsage);
    ApplyLine(f.state, r);
    if (no_unit) {
      f.state.message = "stopped";
      Show(i, "");
      return;
    }
    if (setup) {
      ++setup_failed_;
      exit_code_ = GraverExit(exit_code_, code);
    } else {
      if (f.unit == 0) {  // a job that ended before its unit's gate (not found, battery low)
        f.unit = ++units_begun_;
        f.unit_started = f.started;
        f.row = NewRow(f);
        f.row.started = f.started_utc;
      }
      CloseRow(f, r);
      f.unit = 0;  // the row is closed: nothing after the result goes into it
      ++units_;
      if (code != kExitOk) {
        ++failed_;
        exit_code_ = GraverExit(exit_code_, code);
      }
      (code == kExitOk ? f.state.units_ok : f.state.units_failed)++;
      f.state.last_result = ResultText(f.state);
    }
    if (station_ && (code == kExitSetup || code == kExitUsage)) f.out_of_service = true;
    Show(i, JsonText(r));
  }

  void Line(size_t i, const std::string& raw) {
    Fixture& f = fixtures_[i];
    const auto line = ParseJsonLine(raw);
    // Only the worker's own port: a line naming another is not trusted.
    if (!line || TextField(*line, "port") != f.state.port) return;
    const std::string event = TextField(*line, "event");
    // A station's worker waits, after its unit's result, for the fixture to
    // be free; a retry or a stop does not wait for that.
    if (f.state.finished && f.phase == Fixture::Phase::kJob && event == "step" &&
        TextField(*line, "step") == "Remove") {
      if (retry_pending_[i] || !taking_ || signals_.stopping() || f.out_of_service) {
        ::kill(f.proc.pid, SIGTERM);
        return;
      }
      f.phase = Fixture::Phase::kFreeing;
      f.state.finished = false;
      f.state.message = "take the device off";
      f.state.percent = -1;
      ApplyLine(f.state, *line);
      Show(i, raw);
      return;
    }
    if (f.state.finished) return;
    if (event == "result") {
      if (f.phase == Fixture::Phase::kJob) Result(i, *line);
      return;
    }
    if (event == "unit") {
      if (f.phase == Fixture::Phase::kJob) UnitFound(i, *line);
      return;
    }
    if (event == "identity" && TextField(*line, "when") == "before")
      f.identified_serial = TextField(*line, "serial_number");
    ApplyLine(f.state, *line);
    // The row follows the unit's steps, so that a killed front end leaves
    // the step it was in.
    if (event == "step" && f.phase == Fixture::Phase::kJob && f.unit != 0 && !f.awaiting_open && !f.awaiting_serial) {
      f.row.step = f.state.step;
      SaveRow(f);
    }
    Show(i, raw);
  }

  // The worker's pipe closed: it ended.
  void Ended(size_t i) {
    Fixture& f = fixtures_[i];
    ::close(f.proc.fd);
    f.proc.fd = -1;
    ::close(f.proc.in_fd);
    f.proc.in_fd = -1;
    f.awaiting_open = f.awaiting_serial = false;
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
    if (signals_.stopping() || f.out_of_service || !taking_) {
      retry_pending_[i] = false;
      return;
    }
    if (retry_pending_[i]) {
      retry_pending_[i] = false;
      f.state.finished = false;
      f.phase = Fixture::Phase::kJob;
      f.started = Clock::now();
      f.started_utc = UtcNow();
      StartWorker(i, job_);
    } else if (station_ && was == Fixture::Phase::kJob) {
      StartFreeing(i);
    } else if (station_ && was == Fixture::Phase::kFreeing) {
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
      ::close(f.proc.in_fd);
      f.proc.in_fd = -1;
      while (::waitpid(f.proc.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      f.proc.pid = -1;
      RemoveWorkDir(f);
      // A fixture that only waited for a device had no unit to report.
      if (had_job && (f.unit != 0 || !station_)) FrontEndResult(i, kExitAborted, "ended at once by a second signal");
    }
  }

  // Waits on all pipes, the signals, the record writer and (serial numbers
  // from a scanner) the standard input at once; done when no worker is left.
  void Pump() {
    bool stop_sent = false;
    for (;;) {
      if (signals_.stopping() && !stop_sent) {
        SignalWorkers(ForwardedSignal(signals_.signal()));
        stop_sent = true;
      }
      std::vector<pollfd> fds = {{signals_.stop().PollFd(), POLLIN, 0},
                                 {signals_.urgent().PollFd(), POLLIN, 0},
                                 {writer_->outcomes_ready().PollFd(), POLLIN, 0},
                                 {stdin_open_ ? STDIN_FILENO : -1, POLLIN, 0}};
      constexpr size_t kFirstWorker = 4;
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
      if (fds[2].revents != 0) RecordOutcomes();
      if (fds[3].revents != 0) ReadSerials();
      for (size_t k = kFirstWorker; k < fds.size(); ++k)
        if (fds[k].revents != 0) Read(index[k - kFirstWorker]);
    }
  }

  const Options& o_;
  const std::string job_;
  const bool station_;
  const std::string program_dir_;
  updater::StopSignals signals_;
  std::unique_ptr<JobView> view_;
  const std::string owner_;  // "<host>:<pid>", on the rows this run keeps open
  std::unique_ptr<RecordWriter> writer_;
  RunImage image_;
  std::vector<Fixture> fixtures_;
  std::map<size_t, bool> retry_pending_;
  uint64_t units_begun_ = 0;
  bool taking_ = true;             // units are still taken
  std::string stop_reason_;        // why the run stopped taking units
  std::string records_error_;
  bool stdin_open_ = o_.serial_from == "stdin";
  std::string stdin_pending_;
  std::deque<std::string> serials_;
  int exit_code_ = kExitOk;
  int units_ = 0;
  int failed_ = 0;
  int setup_failed_ = 0;
};

}  // namespace

int Supervise(const Options& options, const std::string& worker_job, ViewKind view, const std::string& program_dir) {
  // A reader of our output that goes away must not kill us before the
  // workers end: the failed write stops the run in order. A full file
  // system, or a file-size limit, is an error to report, not an end.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  return Run(options, worker_job, view, program_dir).Go();
}

}  // namespace cli
