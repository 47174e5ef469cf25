// The update job as its front ends deliver it: a start the download manager
// refuses ends the job with its own code and reason in firmlift-cli and
// unattended Firmlift alike (never retried), a run refused before any device
// says why in text output too, a unit that talked normal mode through the
// search is found as soon as it enters its programming mode, and the
// percentages only rise.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "chain_image.h"
#include "chain_program.h"
#include "chain_support.h"

namespace fs = std::filesystem;

namespace {

using chain::Bench;
using chain::ScratchProgram;
using Clock = std::chrono::steady_clock;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The "  NN %" lines of an unattended run, in order.
std::vector<int> Percentages(const std::string& out) {
  std::vector<int> p;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    int n = 0;
    if (line.size() > 2 && line[0] == ' ' && std::sscanf(line.c_str(), " %d %%", &n) == 1 && Has(line, "%"))
      p.push_back(n);
  }
  return p;
}

enum class Library { kMissing, kExportMissing, kStartRefused };

void Prepare(const ScratchProgram& program, Library library) {
  if (library == Library::kMissing) fs::remove(program.dir() / "HLVDm.so");
  if (library == Library::kExportMissing) {
    fs::remove(program.dir() / "HLVDm.so");
    fs::create_symlink(fs::path(FAKE_DM_PARTIAL_DIR) / "HLVDm.so", program.dir() / "HLVDm.so");
  }
}

TEST(UpdateJobStart, RefusedStartsEndWithTheirCodeAndReasonAndAreNeverRetried) {
  Bench bench({});
  ASSERT_TRUE(bench.ok()) << bench.error();
  struct Case {
    const char* name;
    Library library;
    const char* says;  // in firmlift-cli's result message and in Firmlift's box
  } cases[] = {
      {"library_missing", Library::kMissing, "FlashDll not loaded!"},
      {"export_missing", Library::kExportMissing, "FlashDll not loaded!"},
      // HLVCmd.so missing: the login refuses to start, while the status
      // still answers the previous operation's success.
      {"start_refused", Library::kStartRefused, "kCommandDllNotFound"},
  };
  const std::map<std::string, std::string> refuse = {{"FAKE_DM_START_FAIL", "DmLogin=250"},
                                                      {"FIRMLIFT_COM_MAP", "COM3=" + bench.sim().DevicePath()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      ScratchProgram cli(std::string("cli_") + c.name, true, "firmlift-cli");
      Prepare(cli, c.library);
      const std::string hex = (cli.dir() / "image.hex").string();
      chain::WriteHex(chain::SmallImage(), hex);
      const chain::ProgramRun run =
          cli.Run({"flash", "--port", "COM3", hex, "--no-search", "--json", "--retries", "2", "--records",
                   (cli.dir() / "records.sqlite").string()},
                  refuse, 60);
      EXPECT_EQ(run.exit_code, 5) << run.out << run.err;
      EXPECT_TRUE(Has(run.out, c.says)) << run.out;
      EXPECT_FALSE(Has(run.out, "\"event\":\"retry\"")) << run.out;
    }
    {
      ScratchProgram firmlift(std::string("firmlift_") + c.name, true);
      Prepare(firmlift, c.library);
      const std::string hex = (firmlift.dir() / "image_1MB.hex").string();
      chain::WriteHex(chain::SmallImage(), hex);
      bench.sim().ResetBoard();
      const chain::ProgramRun run = firmlift.Run({"COM3", "1", hex}, refuse, 60);
      EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
      EXPECT_TRUE(Has(run.err, c.says)) << run.err;
    }
  }
}

// A run refused before any worker started prints its reason and what its
// code means, never a table that calls the port ok.
TEST(CliTextOutput, RefusalsSayWhyAndNeverOk) {
  ScratchProgram program("text_refusals", false, "firmlift-cli");
  chain::Image outside;
  outside.segments.push_back({0x200000, chain::PatternBytes(64, 3)});
  const std::string outside_hex = (program.dir() / "outside.hex").string();
  chain::WriteHex(outside, outside_hex);
  const std::string hex = (program.dir() / "image.hex").string();
  chain::WriteHex(chain::SmallImage(), hex);
  const std::string records = (program.dir() / "records.sqlite").string();
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"flash", "--port", "COM3", outside_hex, "--records", records}, "cannot be flashed"},
      {{"flash", "--port", "COM3", hex, "--expect-sha256", std::string(64, '0'), "--records", records}, "SHA-256"},
      {{"station", "--port", "COM3", outside_hex, "--records", records}, "cannot be flashed"},
      // A folder is no records file.
      {{"flash", "--port", "COM3", hex, "--records", program.dir().string()}, "cannot open the records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[3] + " " + c.args[4]);
    const chain::ProgramRun run = program.Run(c.args, {}, 60);
    EXPECT_EQ(run.exit_code, 5) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, c.says)) << run.out;
    EXPECT_TRUE(Has(run.out, "exit 5 (Setup): refused before any device was touched")) << run.out;
    EXPECT_FALSE(Has(run.out, " ok ")) << run.out;
  }
}

// A unit read in normal mode is on when the search starts and answers every
// probe; twice in a row, it is found within seconds of entering its
// programming mode, and the run's percentages only rise to 100.
TEST(FirmliftUnattended, AUnitThatWasOnIsFoundAtOnceInItsProgrammingModeTwiceInARow) {
  Bench bench(chain::RunningUnit());
  ASSERT_TRUE(bench.ok()) << bench.error();
  ScratchProgram program("normal_then_programming", false);
  const chain::Image image = chain::VersionedImage({4, 0, 2});
  const std::string hex = (program.dir() / "versioned.hex").string();
  chain::WriteHex(image, hex);
  for (int run_number = 1; run_number <= 2; ++run_number) {
    SCOPED_TRACE(run_number);
    std::thread enter;
    Clock::time_point entered{}, flashing{};
    // The second run flashes the version the first one left: a reinstall.
    std::vector<std::string> args{"COM3", "1", hex, "/no_debug"};
    if (run_number == 2) args.push_back("--allow-reinstall");
    const chain::ProgramRun run = program.Run(
        args, {{"FIRMLIFT_COM_MAP", "COM3=" + bench.sim().DevicePath()}}, 240, {},
        [&](pid_t, const std::string& out) {
          if (!enter.joinable() && Has(out, "Searching for the Kervo...")) {
            enter = std::thread([&] {
              // Normal mode answers the probes meanwhile.
              std::this_thread::sleep_for(std::chrono::seconds(15));
              entered = Clock::now();
              bench.sim().EnterProgrammingMode();
            });
          }
          if (flashing == Clock::time_point{} && Has(out, "Now flashing the Kervo...")) flashing = Clock::now();
        });
    if (enter.joinable()) enter.join();
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    ASSERT_NE(flashing, Clock::time_point{}) << run.out;
    EXPECT_LT(flashing - entered, std::chrono::seconds(5))
        << "found after " << std::chrono::duration<double>(flashing - entered).count() << " s";
    EXPECT_TRUE(Has(run.out, "After the update: Kervo Sim, serial number 123456/D7, firmware 4.0.2")) << run.out;
    const std::vector<int> p = Percentages(run.out);
    ASSERT_FALSE(p.empty()) << run.out;
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end())) << run.out;
    EXPECT_EQ(p.back(), 100) << run.out;
    EXPECT_EQ(bench.CompareFlash(image), "");
  }
}

// Unattended Firmlift verifies as firmlift-cli does: a clean board passes, a
// byte spoilt after programming fails the run with its address.
TEST(FirmliftUnattended, VerifyReadsTheFlashBackAndNamesADifference) {
  struct Case {
    const char* name;
    uint32_t spoil;  // 0: none
    int code;
    const char* says;  // on stdout (ok) or stderr (the failure's box)
  } cases[] = {
      {"clean", 0, 0, "Reading flash back..."},
      {"spoilt", 0x0100F5, 3, "1 bytes differ, the first at 0x000100F5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ksim::SimOptions o;
    if (c.spoil != 0) o.flash.spoil_after_program = c.spoil;
    Bench bench(o);
    ASSERT_TRUE(bench.ok()) << bench.error();
    ScratchProgram program(std::string("verify_") + c.name, false);
    const std::string hex = (program.dir() / "image_1MB.hex").string();
    chain::WriteHex(chain::SmallImage(), hex);
    const chain::ProgramRun run = program.Run({"COM3", "1", hex, "--verify", "/no_debug"},
                                              {{"FIRMLIFT_COM_MAP", "COM3=" + bench.sim().DevicePath()},
                                               {"FIRMLIFT_PASSWORD", "pw"}},
                                              120);
    EXPECT_EQ(run.exit_code, c.code) << run.out << run.err;
    EXPECT_TRUE(Has(run.out + run.err, c.says)) << run.out << run.err;
  }
}

}  // namespace
