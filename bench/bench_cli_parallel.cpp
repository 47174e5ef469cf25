// bench_cli_parallel: firmlift-cli as a production line runs it, the line
// paced at 57600 baud, the simulators in this process (their CPU time is not
// counted).
//   batch:   `flash` on N boards at once against one alone: the wall-time
//            ratio (goal <= 1.1) and the CPU of firmlift-cli and its workers
//            per wall second (goal < 0.5 of one core);
//   station: `station` on N fixtures, each playing a series of boards, for
//            several cycles against one fixture: wall time per cycle (goal
//            <= 1.1 of one fixture's), the summed host CPU, and the front
//            end's resident memory at the first and the last cycle (no growth).
//   bench_cli_parallel [--devices N] [--size BYTES] [--baud N] [--cycles N]
#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "updater/tests/chain_image.h"
#include "sim/core/simulator.h"
#include "updater/cli/unit_records.h"
#include "bench_layout.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Setup {
  size_t devices = 8;
  size_t size = 16 * 1024;
  uint32_t baud = 57600;
  int cycles = 3;
  std::string hex;
  fs::path dir;
};

struct Figures {
  int exit_code = -1;
  int rows = 0;  // rows in the records afterwards
  double wall_s = 0;
  double cpu_s = 0;            // firmlift-cli and its workers
  double per_cycle_s = 0;      // station: from the start to the last unit, per cycle
  long rss_first_kb = 0;       // station: the front end at the first and the last unit
  long rss_last_kb = 0;
  int units = 0;
  uintmax_t worker_log_bytes = 0;  // the workers' log files afterwards
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// Boards COM3.. on pseudo-terminals; in a station each plays `series` boards.
Figures Run(const Setup& s, size_t devices, bool station, const std::string& tag) {
  std::vector<std::unique_ptr<ksim::Simulator>> sims;
  std::string map;
  const std::string records = (s.dir / (tag + ".sqlite")).string();
  std::vector<std::string> args = {"firmlift-cli", station ? "station" : "flash", s.hex, "--json", "--records",
                                   records};
  // A station's records are read all the while by another program (a
  // report, a database browser): it holds a read transaction for the whole
  // run.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> reader(nullptr, sqlite3_close);
  if (station) {
    std::string error;
    if (!cli::UnitRecords::Open(records, &error)) {
      std::fprintf(stderr, "records: %s\n", error.c_str());
      return {};
    }
    sqlite3* db = nullptr;
    sqlite3_open_v2(records.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    reader.reset(db);
    if (sqlite3_exec(db, "BEGIN; SELECT count(*) FROM units;", nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "records reader: %s\n", sqlite3_errmsg(db));
      return {};
    }
  }
  if (!station) args.push_back("--no-search");
  for (size_t i = 0; i < devices; ++i) {
    ksim::SimOptions o;
    o.program_dir = benchlayout::Here().program_dir;
    o.pace_baud = s.baud;
    if (station) {
      o.series.devices = s.cycles;
      o.series.swap_ms = 1000;
    }
    sims.push_back(std::make_unique<ksim::Simulator>(o));
    std::string error;
    if (!sims.back()->Start(&error)) {
      std::fprintf(stderr, "simulator: %s\n", error.c_str());
      return {};
    }
    const std::string port = "COM" + std::to_string(3 + i);
    map += (map.empty() ? "" : ";") + port + "=" + sims.back()->DevicePath();
    args.insert(args.end(), {"--port", port});
  }
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "FIRMLIFT_COM_MAP=", 17) != 0 && std::strncmp(*e, "XDG_STATE_HOME=", 15) != 0)
      env.emplace_back(*e);
  env.push_back("FIRMLIFT_COM_MAP=" + map);
  env.push_back("XDG_STATE_HOME=" + (s.dir / ("state-" + tag)).string());
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const std::string program = benchlayout::Here().program_dir + "/firmlift-cli";
  const auto start = Clock::now();
  pid_t pid = -1;
  Figures f;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) return {};
  // A station is stopped once every fixture did its cycles.
  const int want = station ? static_cast<int>(devices) * s.cycles : -1;
  std::string pending;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      if (pending.substr(0, nl).find("\"event\":\"result\"") == std::string::npos) continue;
      if (f.units == want) continue;  // the stop's own results
      ++f.units;
      if (f.units == 1) f.rss_first_kb = RssKb(pid);
      if (f.units == want) {
        f.rss_last_kb = RssKb(pid);
        f.per_cycle_s = std::chrono::duration<double>(Clock::now() - start).count() / s.cycles;
        ::kill(pid, SIGTERM);
      }
    }
  }
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  // The workers' times reach firmlift-cli's when it waits for them.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  f.wall_s = std::chrono::duration<double>(Clock::now() - start).count();
  f.cpu_s = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  f.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  for (auto& sim : sims) sim->Stop();
  reader.reset();
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(s.dir / ("state-" + tag), ec))
    if (e.path().extension() == ".log" && e.path().filename().string().rfind("firmlift-cli-", 0) == 0)
      f.worker_log_bytes += e.file_size(ec);
  std::string error;
  if (const auto rows = cli::UnitRecords::OpenReadOnly(records, &error))
    f.rows = static_cast<int>(rows->Query({}, &error).size());
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  Setup s;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const long v = std::strtol(argv[i + 1], nullptr, 10);
    if (a == "--devices" && v >= 1 && v <= 32) s.devices = static_cast<size_t>(v);
    else if (a == "--size" && v >= 16 && v <= (1 << 20)) s.size = static_cast<size_t>(v);
    else if (a == "--baud" && v >= 1200 && v <= 1000000) s.baud = static_cast<uint32_t>(v);
    else if (a == "--cycles" && v >= 1 && v <= 100) s.cycles = static_cast<int>(v);
    else {
      std::fprintf(stderr, "usage: bench_cli_parallel [--devices N] [--size BYTES] [--baud N] [--cycles N]\n");
      return 1;
    }
  }
  char tmpl[] = "/tmp/bench_cli_parallel-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  s.dir = tmpl;
  s.hex = (s.dir / "image.hex").string();
  chain::Image image;
  image.segments.push_back({0x000000, chain::PatternBytes(s.size, 7)});
  chain::WriteHex(image, s.hex);

  std::printf("firmlift-cli, %zu bytes per device, line paced at %u baud\n", s.size, s.baud);
  std::printf("batch (flash):\n");
  const Figures one = Run(s, 1, false, "batch1");
  std::printf("  1 device : exit %d, wall %.2f s, CPU %.2f s\n", one.exit_code, one.wall_s, one.cpu_s);
  const Figures many = Run(s, s.devices, false, "batchN");
  std::printf("  %zu devices: exit %d, wall %.2f s, CPU %.2f s\n", s.devices, many.exit_code, many.wall_s, many.cpu_s);
  if (one.wall_s > 0 && many.wall_s > 0) {
    std::printf("  wall-time ratio %zu:1 = %.2f (goal <= 1.1)\n", s.devices, many.wall_s / one.wall_s);
    std::printf("  host CPU over the workers = %.2f of one core (goal < 0.5)\n", many.cpu_s / many.wall_s);
  }
  std::printf("station, %d boards per fixture (1 s to swap a board), a reader holding the records file all along:\n",
              s.cycles);
  const Figures st1 = Run(s, 1, true, "station1");
  std::printf("  1 fixture  : %d units (%d rows), %.2f s per cycle, CPU %.2f s, front end RSS %ld kB first, %ld kB last\n",
              st1.units, st1.rows, st1.per_cycle_s, st1.cpu_s, st1.rss_first_kb, st1.rss_last_kb);
  const Figures stN = Run(s, s.devices, true, "stationN");
  std::printf("  %zu fixtures : %d units (%d rows), %.2f s per cycle, CPU %.2f s, front end RSS %ld kB first, %ld kB last\n",
              s.devices, stN.units, stN.rows, stN.per_cycle_s, stN.cpu_s, stN.rss_first_kb, stN.rss_last_kb);
  if (st1.per_cycle_s > 0 && stN.per_cycle_s > 0) {
    std::printf("  cycle-time ratio %zu:1 = %.2f (goal <= 1.05)\n", s.devices, stN.per_cycle_s / st1.per_cycle_s);
    std::printf("  host CPU = %.2f of one core over %.1f s\n", stN.cpu_s / stN.wall_s, stN.wall_s);
    std::printf("  front end RSS growth first to last cycle = %ld kB\n", stN.rss_last_kb - stN.rss_first_kb);
    std::printf("  worker logs = %.0f bytes per unit\n",
                static_cast<double>(stN.worker_log_bytes) / std::max(stN.units, 1));
  }
  std::error_code ec;
  fs::remove_all(s.dir, ec);
  const bool station_ok = st1.units == s.cycles && stN.units == static_cast<int>(s.devices) * s.cycles &&
                          st1.rows == st1.units && stN.rows == stN.units;
  return one.exit_code == 0 && many.exit_code == 0 && station_ok ? 0 : 1;
}
