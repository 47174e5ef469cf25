// bench_faults: how a flash job copes with a noisy line. A 96 KiB image in
// two banks goes through HLVDm, HLVCmd and SERLNKX to kervo-sim (a process of
// its own) once on a clean line, then once per seed with one spoilt or dropped
// character in about 1 % of the telegrams, any kind of character, either side.
// Prints the share of jobs that end with the image in flash and the time each
// fault added against the clean run. A data 0x00 picked for a drop is spoilt
// instead unless --lose-zeros is given: its loss is invisible to the block
// check, so it measures the protocol rather than the link's recovery.
// --drop-rate P loses characters instead: each one either side sends with
// probability P, 0x00 included (a reply's status, a request's field).
//   bench_faults [--seeds N] [--rate P] [--lose-zeros] [--drop-rate P]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/library.h"
#include "sim/model/board_config.h"
#include "sim_process.h"
#include "updater/binding/halvor_burnsuite.h"
#include "updater/flash/flash_sequence.h"
#include "updater/tests/chain_image.h"
#include "bench_layout.h"

namespace {

namespace fs = std::filesystem;

class QuietObserver : public flashseq::TextObserver {
 public:
  void MemoLine(const std::string&) override {}
  void Log(const std::string&, const std::string&) override {}
  void Progress(int) override {}
  void ShowError(const std::string& text) override { std::fprintf(stderr, "  error: %s\n", text.c_str()); }
};

struct Run {
  bool ok = false;        // success reported and the image in flash
  bool wrong = false;     // success reported, but the flash differs
  double seconds = 0;
  uint64_t faults = 0;
  uint64_t zero_drops_spoilt = 0;
  uint64_t telegrams = 0;
};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

uint64_t SummaryValue(const std::string& summary, const std::string& key) {
  const size_t at = summary.find("\n" + key + " ");
  return at == std::string::npos ? 0 : std::strtoull(summary.c_str() + at + key.size() + 2, nullptr, 10);
}

struct Setup {
  std::string program_dir, sim_program;
  fs::path scratch, hex;
  chain::Image image;
};

// What the simulator noted about the requests it got ("deviation ..." lines).
void PrintDeviations(const std::string& summary) {
  for (size_t at = summary.find("\ndeviation "); at != std::string::npos; at = summary.find("\ndeviation ", at + 1))
    std::fprintf(stderr, "    board: %s\n", summary.substr(at + 1, summary.find('\n', at + 1) - at - 1).c_str());
}

// The line's faults: one per picked telegram, or lost characters on both sides.
struct FaultModel {
  double telegram_rate = 0.01;
  bool lose_zeros = false;
  double drop_rate = 0;  // per character, both sides; replaces the telegram faults
};

Run RunJob(const Setup& s, uint32_t seed, const FaultModel& model) {
  Run run;
  const fs::path out = s.scratch / ("seed" + std::to_string(seed));
  fs::create_directories(out);
  for (const char* f : {"Modul.ini", "BootMx.obj", "FlashMx.obj"})
    fs::copy_file(fs::path(s.program_dir) / "Target/KELBOARD/Mx" / f, out / f, fs::copy_options::overwrite_existing);
  auto text = [](double v) {
    char t[32];
    std::snprintf(t, sizeof t, "%g", v);
    return std::string(t);
  };
  std::vector<std::string> args{"--program-dir", s.program_dir, "--out", (out / "flash").string(),
                                "--stop-on-stdin-eof", "--seed", std::to_string(seed)};
  if (model.drop_rate > 0) {
    for (const char* side : {"--board-drop-rate", "--host-drop-rate"}) {
      args.push_back(side);
      args.push_back(text(model.drop_rate));
    }
  } else {
    args.push_back("--telegram-rate");
    args.push_back(text(model.telegram_rate));
  }
  if (model.lose_zeros) args.push_back("--lose-zeros");
  chainbench::SimProcess sim;
  std::string error;
  if (!sim.Start(s.sim_program, args, &error)) {
    std::fprintf(stderr, "bench_faults: %s\n", error.c_str());
    return run;
  }
  setenv("FIRMLIFT_COM_MAP", ("COM3=" + sim.DevicePath()).c_str(), 1);
  flashseq::FlashJob job;
  job.module_ini = (out / "Modul.ini").string();
  job.port = plat::PortName::Com(3);
  job.hex_path = s.hex.string();
  QuietObserver obs;
  const auto start = std::chrono::steady_clock::now();
  const flashseq::FlashOutcome r = flashseq::RunFlashSequence(burnsuite::Dm(), job, obs);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sim.Finish();
  if (!r.ok) {
    ExitRequest request{1, 0};
    burnsuite::Dm().DmExitBurnsuite(&request);
  }
  const std::string summary = "\n" + ReadFile(out / "flash" / "summary.txt");
  run.faults = SummaryValue(summary, "faults_injected");
  run.zero_drops_spoilt = SummaryValue(summary, "zero_drops_spoilt");
  run.telegrams = SummaryValue(summary, "host_telegrams");
  const auto board = ksim::LoadBoardConfig(s.program_dir, "", &error);
  bool same = board.has_value();
  for (size_t b = 0; same && b < board->banks.size(); ++b) {
    const std::string got = ReadFile(out / "flash" / ("bank" + std::to_string(b) + ".bin"));
    same = chain::FirstDifference(std::vector<uint8_t>(got.begin(), got.end()),
                                  chain::ExpectedBank(board->banks[b], s.image))
               .empty();
  }
  run.ok = r.ok && same;
  run.wrong = r.ok && !same;
  if (!r.ok) {
    std::fprintf(stderr, "  seed %u: failed at %s: %s\n", seed, flashseq::StepName(r.failed_step),
                 ReturnCodeName(r.code));
    PrintDeviations(summary);
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t seeds = 20;
  FaultModel model;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--lose-zeros") model.lose_zeros = true;
    else if (a == "--seeds" && i + 1 < argc) seeds = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
    else if (a == "--rate" && i + 1 < argc) model.telegram_rate = std::strtod(argv[++i], nullptr);
    else if (a == "--drop-rate" && i + 1 < argc) model.drop_rate = std::strtod(argv[++i], nullptr);
  }
  Setup s;
  s.program_dir = benchlayout::Here().program_dir;
  s.sim_program = benchlayout::Here().sim_program;
  s.scratch = fs::temp_directory_path() / ("bench_faults_" + std::to_string(::getpid()));
  fs::create_directories(s.scratch);
  s.image.segments.push_back({0x000000, chain::PatternBytes(64 * 1024, 11)});
  s.image.segments.push_back({0xC00000, chain::PatternBytes(32 * 1024, 12)});
  s.hex = s.scratch / "image.hex";
  chain::WriteHex(s.image, s.hex);
  if (!burnsuite::LoadDmLibrary(s.program_dir)) {
    std::fprintf(stderr, "bench_faults: %s\n", burnsuite::LoadErrorText().c_str());
    return 1;
  }
  if (model.drop_rate > 0) {
    std::printf("bench_faults: 96 KiB in two banks; every character lost with probability %.3f %%, %u seeds\n",
                100 * model.drop_rate, seeds);
    std::printf("faults injected: characters lost on both sides, any kind, 0x00 included (a lost 0x00 is\n"
                "  invisible to the block check: a reply's status, a request's field); no cap per telegram.\n");
  } else {
    std::printf("bench_faults: 96 KiB in two banks; one fault in %.2f %% of the telegrams, %u seeds\n",
                100 * model.telegram_rate, seeds);
    std::printf("faults injected: one character per picked telegram, spoilt (random bits) or lost, half and half;\n"
                "  any kind (STX, DLE/NAK answers, data, DLE ETX/ETB, block check), from host or board;\n"
                "  the telegram that repeats a hit one goes clean.\n"
                "  A data 0x00 picked to be lost is %s.\n",
                model.lose_zeros ? "lost (the block check cannot see it)" : "spoilt instead (--lose-zeros loses it)");
  }
  const Run clean = RunJob(s, 0, FaultModel{0, false, 0});
  std::printf("clean line: %s in %.2f s, %llu host telegrams\n", clean.ok ? "image in flash" : "FAILED", clean.seconds,
              static_cast<unsigned long long>(clean.telegrams));
  uint32_t complete = 0, wrong = 0;
  uint64_t faults = 0, telegrams = 0, zero_drops_spoilt = 0;
  double extra = 0;
  for (uint32_t seed = 1; seed <= seeds; ++seed) {
    const Run r = RunJob(s, seed, model);
    std::printf("  seed %2u: %-14s %6.2f s  faults %llu\n", seed, r.ok ? "image in flash" : r.wrong ? "WRONG FLASH" : "failed",
                r.seconds, static_cast<unsigned long long>(r.faults));
    std::fflush(stdout);
    complete += r.ok ? 1 : 0;
    zero_drops_spoilt += r.zero_drops_spoilt;
    wrong += r.wrong ? 1 : 0;
    if (r.ok) {
      faults += r.faults;
      telegrams += r.telegrams;
      extra += r.seconds - clean.seconds;
    }
  }
  std::printf("complete with the image: %u of %u (%.0f %%; goal 100 %%); success with a differing flash: %u\n",
              complete, seeds, 100.0 * complete / seeds, wrong);
  std::printf("faults in the completed jobs: %llu in %llu host telegrams; added time per fault %.2f s "
              "(goal at most about 2 x QVZ = 2 s)\n",
              static_cast<unsigned long long>(faults), static_cast<unsigned long long>(telegrams),
              faults ? extra / static_cast<double>(faults) : 0.0);
  if (!model.lose_zeros && model.drop_rate == 0)
    std::printf("lost data 0x00 made spoilt in all jobs: %llu\n", static_cast<unsigned long long>(zero_drops_spoilt));
  burnsuite::UnloadDmLibrary();
  std::error_code ec;
  fs::remove_all(s.scratch, ec);
  return complete == seeds && wrong == 0 ? 0 : 1;
}
