// bench_chain: a 1 MiB flash job through HLVDm, HLVCmd and SERLNKX against
// kervo-sim running as a separate process (its CPU time is not the host's).
//   unpaced: over a pseudo-terminal at full speed; wall and host CPU time,
//            and the host's CPU seconds per wall second while it programs;
//   paced:   the simulator paces the line at 57600 baud; the measured time
//            against the line's lower bound for the same job.
//   usb:     unpaced, as a pseudo-terminal delivers, then in the 16 ms frames
//            of a USB adapter's default latency timer and in the 1 ms frames
//            the udev rule sets (--usb-size bytes, 64 KiB unless given): what
//            the adapter's timer costs a job.
//   bench_chain [--mode unpaced|paced|usb|both|all] [--size BYTES] [--baud N] [--usb-size BYTES]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "chain_bound.h"
#include "platform/library.h"
#include "sim_process.h"
#include "updater/binding/halvor_burnsuite.h"
#include "updater/flash/flash_sequence.h"
#include "updater/tests/chain_image.h"
#include "bench_layout.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Measures whole flash jobs with paired wall and CPU readings. main prepares the image, its hex
// file and the loaded library, then hands them to RunOnce for each pass. RunOnce starts a fresh
// simulator, runs the sequence against it, stops it, and compares the flash files it left with the
// image. The observer picks the bounds of the programming phase out of the log messages. Figures
// come back through pointers, and the return value says whether they count. The library must be
// loaded before the first job.
double HostCpuSeconds() {
  rusage u{};
  // RUSAGE_SELF sums all threads of this process and leaves out its children, so the simulator's
  // time cannot leak into the figure.
  getrusage(RUSAGE_SELF, &u);
  // User and system time are added part by part: 1 s + 900000 us and 0 s + 200000 us give 1 + 1.1
  // = 2.1 s.
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Only the difference of two marks means anything, since the steady clock has no fixed starting
// point.
struct Mark {
  Clock::time_point wall;
  double cpu;
};
Mark Now() { return {Clock::now(), HostCpuSeconds()}; }

// Notes when programming starts and ends, and shows its progress.
class TimingObserver : public flashseq::TextObserver {
 public:
  void MemoLine(const std::string& text) override { std::fprintf(stderr, "  %s\n", text.c_str()); }
  void Log(const std::string&, const std::string& message) override {
    // The match is on the exact text. If either message never comes, its mark keeps its zero
    // value; if one comes twice, the later time wins.
    if (message == "Vor DmProgFlash") prog_start = Now();
    if (message == "Vor DmExitBurnsuite") prog_end = Now();
  }
  void Progress(int percent) override {
    // Prints only when the tens change: 19 to 20 prints, 20 to 29 stays quiet. The initial -1 also
    // divides to 0, so nothing shows before 10 %.
    if (percent / 10 != last_ / 10) std::fprintf(stderr, "    %3d %%\n", percent);
    last_ = percent;
  }
  void ShowError(const std::string& text) override { std::fprintf(stderr, "error: %s\n", text.c_str()); }
  Mark prog_start{}, prog_end{};

 private:
  int last_ = -1;
};

// A file that cannot be opened reads as an empty string, so a missing bank file reaches the
// comparison as an empty bank.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// hex and image must describe the same data: the job loads the one and the result is checked
// against the other.
struct Setup {
  std::string program_dir;
  std::string sim_program;
  fs::path scratch;
  chain::Image image;
  fs::path hex;
};

// One job; false when it failed or the flash differs from the image.
bool RunOnce(const Setup& s, uint32_t baud, uint32_t frame_ms, double* wall_s, double* cpu_s, double* prog_cpu_per_s, double* sim_cpu) {
  // Passes with the same label share a directory, so the 1 ms frames run overwrites what the 16 ms
  // run left.
  const fs::path out = s.scratch / (baud ? "paced" : frame_ms ? "frames" : "unpaced");
  fs::create_directories(out);
  // The job reads the copied Modul.ini. Overwriting is needed because a later pass may find the
  // files already there; a failed copy throws.
  for (const char* f : {"Modul.ini", "BootMx.obj", "FlashMx.obj"})
    fs::copy_file(fs::path(s.program_dir) / "Target/KELBOARD/Mx" / f, out / f, fs::copy_options::overwrite_existing);
  std::vector<std::string> args{"--program-dir", s.program_dir, "--out", (out / "flash").string(),
                                "--stop-on-stdin-eof"};
  // Zero for either value leaves its option out, so a pass with both at 0 is neither paced nor
  // framed.
  if (baud) args.insert(args.end(), {"--baud", std::to_string(baud)});
  if (frame_ms) args.insert(args.end(), {"--frames", std::to_string(frame_ms)});
  chainbench::SimProcess sim;
  std::string error;
  if (!sim.Start(s.sim_program, args, &error)) {
    std::fprintf(stderr, "bench_chain: %s\n", error.c_str());
    return false;
  }
  // The device path is known only once the simulator has started, and differs between runs; the
  // final 1 replaces the mapping of the previous run.
  setenv("FIRMLIFT_COM_MAP", ("COM3=" + sim.DevicePath()).c_str(), 1);
  flashseq::FlashJob job;
  job.module_ini = (out / "Modul.ini").string();
  job.port = plat::PortName::Com(3);
  job.hex_path = s.hex.string();
  TimingObserver obs;
  // The clock starts with the simulator already up and stops before it is shut down, so neither is
  // charged to the job.
  const Mark start = Now();
  const flashseq::FlashOutcome r = flashseq::RunFlashSequence(burnsuite::Dm(), job, obs);
  const Mark end = Now();
  // Stopping comes before the success check, so a failed job ends its simulator too.
  const int sim_status = sim.Finish();
  *sim_cpu = sim.CpuSeconds();
  if (!r.ok) {
    std::fprintf(stderr, "bench_chain: the job failed at %s: %s\n", flashseq::StepName(r.failed_step),
                 ReturnCodeName(r.code));
    return false;
  }
  *wall_s = std::chrono::duration<double>(end.wall - start.wall).count();
  *cpu_s = end.cpu - start.cpu;
  // Guards the division when a mark is missing. With both present, 0.6 CPU s over 120 s of
  // programming gives 0.005.
  const double prog_wall = std::chrono::duration<double>(obs.prog_end.wall - obs.prog_start.wall).count();
  *prog_cpu_per_s = prog_wall > 0 ? (obs.prog_end.cpu - obs.prog_start.cpu) / prog_wall : 0;
  // The simulator's flash, written when it stopped, against the image.
  const auto board = ksim::LoadBoardConfig(s.program_dir, "", &error);
  if (!board) return false;
  // Walks all banks of the board, not just those the image fills, so a write that strayed into
  // another bank fails the run.
  for (size_t b = 0; b < board->banks.size(); ++b) {
    const std::string got = ReadFile(out / "flash" / ("bank" + std::to_string(b) + ".bin"));
    const std::string diff = chain::FirstDifference(std::vector<uint8_t>(got.begin(), got.end()),
                                                    chain::ExpectedBank(board->banks[b], s.image));
    if (!diff.empty()) {
      std::fprintf(stderr, "bench_chain: bank %zu differs from the image: %s\n", b, diff.c_str());
      return false;
    }
  }
  // A deviation fails the run even when the flash matches; the times have already been stored by
  // then.
  if (sim_status != 0) std::fprintf(stderr, "bench_chain: the simulator reported protocol deviations\n");
  return sim_status == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = "all";
  size_t size = 1u << 20;
  size_t usb_size = 64u << 10;
  uint32_t baud = 57600;
  // Options are read in pairs: an unknown one is skipped with its value, and a last one without a
  // value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--mode") mode = argv[i + 1];
    else if (a == "--size") size = std::strtoul(argv[i + 1], nullptr, 0);
    else if (a == "--usb-size") usb_size = std::strtoul(argv[i + 1], nullptr, 0);
    else if (a == "--baud") baud = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 0));
  }
  if (size == 0 || size > (1u << 20)) size = 1u << 20;
  // A value out of range falls back to the default, not to the limit: 2 MiB gives 64 KiB here.
  // Zero also covers text that is not a number.
  if (usb_size == 0 || usb_size > (1u << 20)) usb_size = 64u << 10;
  const bool all = mode == "all";
  Setup s;
  s.program_dir = benchlayout::Here().program_dir;
  s.sim_program = benchlayout::Here().sim_program;
  // The process id keeps runs at the same time out of each other's files.
  s.scratch = fs::temp_directory_path() / ("bench_chain_" + std::to_string(::getpid()));
  fs::create_directories(s.scratch);
  s.image.segments.push_back({0x000000, chain::PatternBytes(size, 7)});
  s.hex = s.scratch / "image.hex";
  chain::WriteHex(s.image, s.hex);
  if (!burnsuite::LoadDmLibrary(s.program_dir)) {
    std::fprintf(stderr, "bench_chain: %s\n", burnsuite::LoadErrorText().c_str());
    return 1;
  }
  std::string error;
  const auto board = ksim::LoadBoardConfig(s.program_dir, "", &error);
  if (!board) {
    std::fprintf(stderr, "bench_chain: %s\n", error.c_str());
    return 1;
  }
  int status = 0;
  std::printf("bench_chain: %zu bytes in bank 0 (host CPU = this process; kervo-sim runs apart)\n", size);
  if (mode == "unpaced" || mode == "both" || all) {
    double wall = 0, cpu = 0, prog_load = 0, sim_cpu = 0;
    // A failure is only remembered in status, so the remaining modes still run.
    if (!RunOnce(s, 0, 0, &wall, &cpu, &prog_load, &sim_cpu)) {
      status = 1;
    } else {
      chainbench::LineRules fast;
      fast.baud = 1'000'000'000;  // characters cost nothing: the mandated waits alone
      const chainbench::BoundParts floor = chainbench::JobLowerBound(fast, *board, s.image.segments);
      std::printf("unpaced: %.2f s login to exit, host CPU %.2f s (%.1f %% of one core); while programming "
                  "%.4f CPU s per wall s; simulator CPU %.2f s (not counted)\n",
                  wall, cpu, 100 * cpu / wall, prog_load, sim_cpu);
      std::printf("unpaced: the mandated waits alone take %.2f s (%.1f %% of the measured time)\n", floor.wait_s,
                  100 * floor.wait_s / wall);
    }
  }
  if (mode == "paced" || mode == "both" || all) {
    double wall = 0, cpu = 0, prog_load = 0, sim_cpu = 0;
    if (!RunOnce(s, baud, 0, &wall, &cpu, &prog_load, &sim_cpu)) {
      status = 1;
    } else {
      chainbench::LineRules rules;
      rules.baud = baud;
      // Uses the baud rate and segments the job just ran with; otherwise the ratio would compare
      // different jobs. A bound of 190 s against 200 s measured gives 95 %.
      const chainbench::BoundParts bound = chainbench::JobLowerBound(rules, *board, s.image.segments);
      std::printf("paced %u baud: lower bound %s\n", baud, bound.Text().c_str());
      std::printf("paced %u baud: %.2f s login to exit; bound/measured %.1f %% (goal >= 95 %%); host CPU %.2f s = "
                  "%.2f %% of one core (goal < 5 %%); simulator CPU %.2f s (not counted)\n",
                  baud, wall, 100 * bound.total_s / wall, cpu, 100 * cpu / wall, sim_cpu);
    }
  }
  if (mode == "usb" || all) {
    // Works on a copy so that s keeps the large image; the new hex file still lies in the common
    // scratch directory and goes with it.
    Setup u = s;
    u.image.segments = {{0x000000, chain::PatternBytes(usb_size, 9)}};
    u.hex = s.scratch / "usb.hex";
    chain::WriteHex(u.image, u.hex);
    // The adapter's default timer, and the 1 ms the udev rule sets.
    double plain = 0, cpu = 0, prog_load = 0, sim_cpu = 0;
    if (!RunOnce(u, 0, 0, &plain, &cpu, &prog_load, &sim_cpu)) status = 1;
    else std::printf("usb: %zu bytes login to exit: %.2f s as characters come\n", usb_size, plain);
    for (uint32_t timer_ms : {16u, 1u}) {
      double framed = 0;
      // plain is still 0 if the baseline job failed before storing its time, and the ratio below
      // would divide by it.
      if (plain == 0 || !RunOnce(u, 0, timer_ms, &framed, &cpu, &prog_load, &sim_cpu)) {
        status = 1;
        break;
      }
      // With 20 s plain and 25 s framed this prints x1.25 and +5.00 s.
      std::printf("usb: %zu bytes login to exit: %.2f s in %u ms adapter frames (x%.2f, %+.2f s)\n", usb_size,
                  framed, timer_ms, framed / plain, framed - plain);
    }
  }
  burnsuite::UnloadDmLibrary();
  std::error_code ec;
  // The error_code form does not throw, so a failed cleanup leaves the exit status as it was.
  fs::remove_all(s.scratch, ec);
  return status;
}
