// bench_firmlift: Firmlift unattended against flashjob, both against kervo-sim
// in a process of its own with the sample image, and the program's own costs.
//   flash part: from the "Login... (1/6)" line to the process end, Firmlift
//               unattended (the whole update job) against flashjob (the flash
//               sequence alone on its main thread); goal <= 1.03; without and
//               with the verify (Firmlift --verify, flashjob --verify); Firmlift's
//               part ends where it starts waiting for the unit's restart
//   whole run:  process start to end (Firmlift adds start-up and the device
//               search with its fixed pauses of about 1.15 s)
//   start-up:   process start to the search's first line (unattended, no window)
//   peak RSS:   of the Firmlift process during the flash
//   bench_firmlift [--rounds N]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/library.h"
#include "sim_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Child {
  int exit_code = -1;
  double whole_s = 0;    // start to end
  double flash_s = 0;    // marker line to end
  double marker_s = -1;  // start to the marker line
  long max_rss_kb = 0;
};

// Runs `argv` with extra environment; times the first line containing
// `marker` (on stdout or stderr). With `kill_at_marker` the child is ended there.
// The flash part ends at the first line containing `end_marker`, or at the end.
Child Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const char* marker,
          bool kill_at_marker = false, const char* end_marker = nullptr) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string kv = *e;
    const std::string key = kv.substr(0, kv.find('='));
    if (key == "DISPLAY" || key == "WAYLAND_DISPLAY" || key == "QT_QPA_PLATFORM" || env.count(key)) continue;
    env_text.push_back(kv);
  }
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  Child c;
  if (::pipe2(out, O_CLOEXEC) != 0) return c;
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string seen;
  Clock::time_point marked{}, ended{};
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 120000) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    char buf[4096];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
    if (marked == Clock::time_point{} && seen.find(marker) != std::string::npos) {
      marked = Clock::now();
      if (kill_at_marker) ::kill(pid, SIGKILL);
    }
    if (end_marker != nullptr && ended == Clock::time_point{} && seen.find(end_marker) != std::string::npos)
      ended = Clock::now();
  }
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const auto end = Clock::now();
  c.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  c.whole_s = std::chrono::duration<double>(end - start).count();
  if (marked != Clock::time_point{}) {
    c.marker_s = std::chrono::duration<double>(marked - start).count();
    c.flash_s = std::chrono::duration<double>((ended != Clock::time_point{} ? ended : end) - marked).count();
  }
  c.max_rss_kb = usage.ru_maxrss;
  if (c.exit_code != 0 && !kill_at_marker) std::fprintf(stderr, "%s", seen.c_str());
  return c;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  if (argc == 3 && std::string(argv[1]) == "--rounds") rounds = std::max(1, std::atoi(argv[2]));
  const fs::path here = fs::path(plat::ExecutablePath()).parent_path();
  const fs::path build = here.parent_path();
  const fs::path scratch = fs::temp_directory_path() / ("bench_firmlift_" + std::to_string(::getpid()));
  // Firmlift writes the port into its program directory's module ini: a copy.
  const fs::path program = scratch / "program";
  fs::create_directories(scratch);
  fs::copy(build / "program", program, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const std::string hex = (program / "sample/Kervo_Sample_1MB.hex").string();
  const std::string module_ini = (program / "Target/KELBOARD/Mx/Modul.ini").string();
  const std::map<std::string, std::string> home{{"XDG_STATE_HOME", (scratch / "state").string()},
                                                {"XDG_RUNTIME_DIR", scratch.string()}};

  // [verify][which]: flash part and whole run of flashjob (0) and Firmlift (1).
  std::vector<double> flash[2][2], whole[2][2];
  long rss = 0;
  int status = 0;
  for (int verify = 0; verify < 2 && status == 0; ++verify) {
    for (int r = 0; r < rounds && status == 0; ++r) {
      for (int which = 0; which < 2; ++which) {
        chainbench::SimProcess sim;
        std::string error;
        if (!sim.Start((build / "sim/kervo-sim").string(),
                       {"--program-dir", program.string(), "--out", (scratch / "flash").string(), "--stop-on-stdin-eof"},
                       &error)) {
          std::fprintf(stderr, "bench_firmlift: %s\n", error.c_str());
          return 1;
        }
        std::map<std::string, std::string> env = home;
        env["FIRMLIFT_COM_MAP"] = "COM3=" + sim.DevicePath();
        std::vector<std::string> command =
            which == 0 ? std::vector<std::string>{(here / "flashjob").string(), "--port", "COM3", "--hex", hex,
                                                  "--program-dir", program.string(), "--module-ini", module_ini, "--quiet"}
                       : std::vector<std::string>{(program / "Firmlift").string(), "COM3", "1", hex};
        if (verify) command.push_back("--verify");
        // Firmlift's part ends where it waits for the unit's restart (a board
        // that stays in its loader never answers; flashjob does not ask).
        const Child c = Run(command, env, "Login... (1/6)", false, which ? "Waiting for the Kervo to restart" : nullptr);
        const int sim_status = sim.Finish();
        if (c.exit_code != 0 || sim_status != 0) {
          std::fprintf(stderr, "bench_firmlift: %s ended with %d (simulator %d)\n", which ? "Firmlift" : "flashjob",
                       c.exit_code, sim_status);
          status = 1;
          break;
        }
        flash[verify][which].push_back(c.flash_s);
        whole[verify][which].push_back(c.whole_s);
        if (which) rss = std::max(rss, c.max_rss_kb);
      }
    }
  }
  std::vector<double> start_up;
  for (int r = 0; r < rounds && status == 0; ++r) {
    std::map<std::string, std::string> env = home;
    // A terminal nobody answers on: the search goes on until the bench ends it.
    env["FIRMLIFT_COM_MAP"] = "COM3=/dev/ptmx";
    const Child c = Run({(program / "Firmlift").string(), "COM3", "1", hex}, env, "Searching for the Kervo...", true);
    if (c.marker_s < 0) {
      std::fprintf(stderr, "bench_firmlift: the search never started\n");
      status = 1;
      break;
    }
    start_up.push_back(c.marker_s);
  }
  if (status == 0) {
    std::printf("bench_firmlift: sample image, %d rounds, medians\n", rounds);
    for (int verify = 0; verify < 2; ++verify) {
      const double jf = Median(flash[verify][0]), lf = Median(flash[verify][1]);
      const char* what = verify ? "with verify" : "without verify";
      std::printf("flash part (login line to end), %s: flashjob %.2f s, Firmlift %.2f s, ratio %.3f (goal <= 1.03)\n",
                  what, jf, lf, lf / jf);
      std::printf("whole run, %s: flashjob %.2f s, Firmlift %.2f s (start-up and device search included)\n", what,
                  Median(whole[verify][0]), Median(whole[verify][1]));
    }
    std::printf("verify adds: flashjob %.2f s, Firmlift %.2f s\n", Median(flash[1][0]) - Median(flash[0][0]),
                Median(flash[1][1]) - Median(flash[0][1]));
    std::printf("start-up to the search's first line: %.0f ms\n", 1000 * Median(start_up));
    std::printf("peak RSS of Firmlift during a flash: %.1f MiB\n", rss / 1024.0);
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return status;
}
