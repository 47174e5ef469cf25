// bench_cli_parallel: firmlift-cli flashing N simulators at once (a worker
// process each) against one alone, the line paced at 57600 baud. Prints the
// wall-time ratio (goal <= 1.1) and the CPU time of firmlift-cli and its
// workers per wall second (goal < 0.5 of one core). The simulators run in
// this process, so their CPU time is not counted.
//   bench_cli_parallel [--devices N] [--size BYTES] [--baud N]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "updater/tests/chain_image.h"
#include "sim/core/simulator.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Figures {
  int exit_code = -1;
  double wall_s = 0;
  double cpu_s = 0;  // firmlift-cli and its workers
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

Figures RunCli(size_t devices, uint32_t baud, const std::string& hex, const fs::path& state) {
  std::vector<std::unique_ptr<ksim::Simulator>> sims;
  std::string map;
  std::vector<std::string> args = {"firmlift-cli", "flash", hex, "--no-search"};
  for (size_t i = 0; i < devices; ++i) {
    ksim::SimOptions o;
    o.program_dir = FIRMLIFT_PROGRAM_DIR;
    o.pace_baud = baud;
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
  env.push_back("XDG_STATE_HOME=" + state.string());
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string program = std::string(FIRMLIFT_PROGRAM_DIR) + "/firmlift-cli";
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  Figures f;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    rusage usage{};
    // The workers' times reach firmlift-cli's when it waits for them.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    f.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.cpu_s = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    f.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  for (auto& s : sims) s->Stop();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  size_t devices = 8;
  size_t size = 16 * 1024;
  uint32_t baud = 57600;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const long v = std::strtol(argv[i + 1], nullptr, 10);
    if (a == "--devices" && v >= 1 && v <= 32) devices = static_cast<size_t>(v);
    else if (a == "--size" && v >= 16 && v <= (1 << 20)) size = static_cast<size_t>(v);
    else if (a == "--baud" && v >= 1200 && v <= 1000000) baud = static_cast<uint32_t>(v);
    else {
      std::fprintf(stderr, "usage: bench_cli_parallel [--devices N] [--size BYTES] [--baud N]\n");
      return 1;
    }
  }
  char tmpl[] = "/tmp/bench_cli_parallel-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir = tmpl;
  const std::string hex = (dir / "image.hex").string();
  chain::Image image;
  image.segments.push_back({0x000000, chain::PatternBytes(size, 7)});
  chain::WriteHex(image, hex);

  std::printf("firmlift-cli, %zu bytes per device, line paced at %u baud\n", size, baud);
  const Figures one = RunCli(1, baud, hex, dir / "state1");
  std::printf("  1 device : exit %d, wall %.2f s, CPU %.2f s\n", one.exit_code, one.wall_s, one.cpu_s);
  const Figures many = RunCli(devices, baud, hex, dir / "stateN");
  std::printf("  %zu devices: exit %d, wall %.2f s, CPU %.2f s\n", devices, many.exit_code, many.wall_s, many.cpu_s);
  if (one.wall_s > 0 && many.wall_s > 0) {
    std::printf("wall-time ratio %zu:1 = %.2f (goal <= 1.1)\n", devices, many.wall_s / one.wall_s);
    std::printf("host CPU over the workers = %.2f of one core (goal < 0.5)\n", many.cpu_s / many.wall_s);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return one.exit_code == 0 && many.exit_code == 0 ? 0 : 1;
}
