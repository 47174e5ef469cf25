// bench_line_record: the line's record on one PostgreSQL server (started
// here, as the tests do).
//   delivery: S station processes, each writing U unit rows into its own
//             file at a pace and delivering them with the front end's sender:
//             rows per second on the server, and the 99th percentile from a
//             row's result (its end) to its arrival on the server;
//   outage:   the same with the server stopped for the first half of the run:
//             the most rows pending at once, and the time to drain after the
//             server is back;
//   flashing: firmlift-cli station on paced simulators, with the server and
//             without it: the ratio of the times to the last unit (goal <= 1.01).
//   bench_line_record [--stations S] [--units U] [--pace-ms P] [--boards B]
// A station process is this program again: --station-process CONNINFO FILE U P.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "updater/cli/line_outbox.h"
#include "updater/cli/timestamps.h"
#include "updater/cli/unit_records.h"
#include "updater/tests/chain_image.h"
#include "updater/tests/pg/pg_server.h"
#include "sim/core/simulator.h"
#include "bench_layout.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

size_t PendingIn(const std::string& file) {
  std::string error;
  auto records = cli::UnitRecords::Open(file, &error);
  return records ? records->Query(cli::PendingFilter(), &error).size() : 0;
}

// One station: U rows, one every P ms, each delivered by the sender; it ends
// when the server has them all (or after two minutes more).
int StationProcess(const std::string& conninfo, const std::string& file, int units, int pace_ms) {
  std::string error;
  auto records = cli::UnitRecords::Open(file, &error);
  auto sender = records ? cli::StartLineSender(conninfo, file, "bench-host", &error) : nullptr;
  if (!sender) {
    std::fprintf(stderr, "station: %s\n", error.c_str());
    return 1;
  }
  const auto start = Clock::now();
  for (int i = 0; i < units; ++i) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(pace_ms) * i);
    cli::UnitRecord r;
    r.started = cli::UtcNow();
    r.station = fs::path(file).stem().string();
    r.port = "COM3";
    r.job = "flash";
    r.ok = i % 50 != 0;
    r.code_name = r.ok ? "Ok" : "StepFailed";
    r.step = r.ok ? "" : "DmEraseChip";
    r.serial_number = r.station + "-" + std::to_string(i);
    r.ended = cli::UtcNow();
    if (!records->Add(r, &error)) return 1;
    sender->Notify();
  }
  const auto end = Clock::now() + std::chrono::minutes(2);
  while (Clock::now() < end && PendingIn(file) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  sender->Stop(std::chrono::milliseconds(3000));
  return PendingIn(file) == 0 ? 0 : 2;
}

pid_t Spawn(std::vector<std::string> args, int out_fd = -1) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

struct Setup {
  int stations = 8, units = 200, pace_ms = 25, boards = 3;
  fs::path dir;
};

struct Delivery {
  double rows_per_s = 0, p99_s = 0, max_s = 0;
  long rows = 0;
  size_t most_pending = 0;
  double drain_s = -1;
  int failed = 0;
};

// S station processes against `db`; with `outage` the server is down for
// the first half of their run.
Delivery Deliver(const Setup& s, pgtest::PgServer& server, const std::string& db, bool outage) {
  Delivery d;
  std::vector<std::string> files;
  std::vector<pid_t> pids;
  if (outage) server.Stop();
  for (int i = 0; i < s.stations; ++i) {
    files.push_back((s.dir / (db + "-station" + std::to_string(i) + ".sqlite")).string());
    pids.push_back(Spawn({"/proc/self/exe", "--station-process", server.ConnInfo(db), files.back(),
                          std::to_string(s.units), std::to_string(s.pace_ms)}));
  }
  const auto start = Clock::now();
  const double half = s.units * s.pace_ms / 2000.0;
  Clock::time_point back;
  bool restarted = !outage;
  for (;;) {
    // Looking into the files costs the stations a little: only in the outage.
    size_t pending = 0;
    if (outage)
      for (const std::string& f : files) pending += fs::exists(f) ? PendingIn(f) : 0;
    d.most_pending = std::max(d.most_pending, pending);
    if (!restarted && Since(start) >= half) {
      if (!server.Start()) std::fprintf(stderr, "server: %s\n", server.error().c_str());
      back = Clock::now();
      restarted = true;
    } else if (restarted && outage && d.drain_s < 0 && Since(start) > half && pending == 0) {
      d.drain_s = Since(back);
    }
    int alive = 0;
    for (pid_t& p : pids) {
      int status = 0;
      if (p > 0 && ::waitpid(p, &status, WNOHANG) == p) {
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++d.failed;
        p = -1;
      }
      alive += p > 0;
    }
    if (alive == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto r = server.Query(
      "SELECT count(*), count(*) / greatest(extract(epoch FROM max(received) - min(ended)), 0.001),"
      " percentile_cont(0.99) WITHIN GROUP (ORDER BY extract(epoch FROM received - ended)),"
      " extract(epoch FROM max(received - ended)) FROM firmlift.units",
      db);
  if (!r.empty()) {
    d.rows = std::atol(r[0][0].c_str());
    d.rows_per_s = std::atof(r[0][1].c_str());
    d.p99_s = std::atof(r[0][2].c_str());
    d.max_s = std::atof(r[0][3].c_str());
  }
  return d;
}

// A paced station, two fixtures of B boards: seconds from its start to its
// last unit, or -1.
double StationTime(const Setup& s, const std::string& conninfo, const std::string& tag) {
  const std::string hex = (s.dir / "image.hex").string();
  std::vector<std::unique_ptr<ksim::Simulator>> sims;
  std::vector<std::string> args = {benchlayout::Here().program_dir + "/firmlift-cli", "station", hex, "--json",
                                   "--records", (s.dir / (tag + ".sqlite")).string()};
  if (!conninfo.empty()) args.insert(args.end(), {"--records-server", conninfo});
  std::string map;
  for (int i = 0; i < 2; ++i) {
    ksim::SimOptions o;
    o.program_dir = benchlayout::Here().program_dir;
    o.pace_baud = 57600;
    o.series.devices = static_cast<size_t>(s.boards);
    o.series.swap_ms = 1000;
    sims.push_back(std::make_unique<ksim::Simulator>(o));
    std::string error;
    if (!sims.back()->Start(&error)) return -1;
    const std::string port = "COM" + std::to_string(3 + i);
    map += (map.empty() ? "" : ";") + port + "=" + sims.back()->DevicePath();
    args.insert(args.end(), {"--port", port});
  }
  ::setenv("FIRMLIFT_COM_MAP", map.c_str(), 1);
  ::setenv("XDG_STATE_HOME", (s.dir / ("state-" + tag)).c_str(), 1);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  const auto start = Clock::now();
  const pid_t pid = Spawn(args, out[1]);
  ::close(out[1]);
  double last = -1;
  int results = 0;
  std::string pending;
  char buf[8192];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      if (pending.substr(0, nl).find("\"event\":\"result\"") == std::string::npos || results == 2 * s.boards) continue;
      if (++results == 2 * s.boards) {
        last = Since(start);
        ::kill(pid, SIGTERM);
      }
    }
  }
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  for (auto& sim : sims) sim->Stop();
  return last;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--station-process") == 0)
    return StationProcess(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  Setup s;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const int v = std::atoi(argv[i + 1]);
    if (a == "--stations" && v >= 1 && v <= 32) s.stations = v;
    else if (a == "--units" && v >= 1) s.units = v;
    else if (a == "--pace-ms" && v >= 0) s.pace_ms = v;
    else if (a == "--boards" && v >= 1) s.boards = v;
    else {
      std::fprintf(stderr, "usage: bench_line_record [--stations S] [--units U] [--pace-ms P] [--boards B]\n");
      return 1;
    }
  }
  char tmpl[] = "/tmp/bench_line_record-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  s.dir = tmpl;
  ::chmod(tmpl, 0755);
  pgtest::PgServer server((s.dir / "pg").string());
  if (!server.Start()) {
    std::fprintf(stderr, "bench_line_record: %s\n", server.error().c_str());
    return 1;
  }
  server.NewDatabase("delivery");
  server.NewDatabase("outage");
  server.NewDatabase("flashing");

  std::printf("line record: %d station processes x %d units, a unit every %d ms each\n", s.stations, s.units,
              s.pace_ms);
  const Delivery up = Deliver(s, server, "delivery", false);
  std::printf("  server up    : %ld rows on the server, %.0f rows/s, result to row p99 %.3f s (max %.3f s)\n",
              up.rows, up.rows_per_s, up.p99_s, up.max_s);
  const Delivery down = Deliver(s, server, "outage", true);
  std::printf("  server down for the first half: %ld rows on the server, at most %zu rows pending,"
              " drained %.2f s after the server was back\n",
              down.rows, down.most_pending, down.drain_s);

  chain::Image image;
  image.segments.push_back({0x000000, chain::PatternBytes(16 * 1024, 7)});
  chain::WriteHex(image, (s.dir / "image.hex").string());
  std::printf("paced station, 2 fixtures x %d boards at 57600 baud:\n", s.boards);
  const double without = StationTime(s, "", "without");
  const double with = StationTime(s, server.ConnInfo("flashing"), "with");
  std::printf("  to the last unit: %.2f s without the server, %.2f s with it: ratio %.3f (goal <= 1.01)\n", without,
              with, without > 0 ? with / without : 0.0);
  const long expected = static_cast<long>(s.stations) * s.units;
  std::error_code ec;
  server.Stop();
  fs::remove_all(s.dir, ec);
  return up.rows == expected && down.rows == expected && up.failed == 0 && down.failed == 0 && with > 0 && without > 0
             ? 0
             : 1;
}
