// Firmlift unattended and headless, as a production line runs it: the exit
// code tells the outcome, the memo lines and percentages reach stdout, the
// boxes stderr, and nobody is asked anything.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "chain_program.h"
#include "chain_support.h"
#include "platform/profile.h"
#include "updater/package/package_writer.h"
#include "sim/model/firmware_record.h"

namespace {

namespace fs = std::filesystem;
using chain::Bench;
using chain::ScratchProgram;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string ImageIn(const ScratchProgram& program) {
  const std::string hex = (program.dir() / "image_1MB.hex").string();
  chain::WriteHex(chain::SmallImage(), hex);
  return hex;
}

TEST(FirmliftUnattended, FlashesOverCom10AndReportsOnStdout) {
  Bench bench({});
  ASSERT_TRUE(bench.ok()) << bench.error();
  ScratchProgram program("com10", false);
  const std::string hex = ImageIn(program);
  const chain::ProgramRun run =
      program.Run({"COM10", "1", hex, "/no_debug"}, {{"FIRMLIFT_COM_MAP", "COM10=" + bench.sim().DevicePath()}});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(bench.CompareFlash(chain::SmallImage()), "");
  // The port went into the run's own board files; the program directory's stay as delivered.
  EXPECT_EQ(plat::GetProfileString(program.ModuleIni().string(), "RS232", "COM", "", 254), "COM1");
  for (const char* line : {"Searching for the Kervo...", "Now flashing the Kervo...", "Login... (1/6)",
                           "Writing hex to Kervo (6/6)", "  100 %\n", "Sucessfully flashed!",
                           // The board stays in its loader: flashed, but never seen running the
                           // image; the exit code stays that of a good flash.
                           "After the update: the Kervo did not answer after its restart",
                           "flashed, not confirmed"}) {
    EXPECT_TRUE(Has(run.out, line)) << line << " missing in:\n" << run.out;
  }
  // No final box in unattended mode.
  EXPECT_FALSE(Has(run.err, "sucessfully updated")) << run.err;
}

// A unit put into its programming mode restarts with the new firmware; the
// run prints who it is and what it runs now.
TEST(FirmliftUnattended, PrintsTheIdentityTheUnitRestartedWith) {
  Bench bench(chain::RunningUnit());
  ASSERT_TRUE(bench.ok()) << bench.error();
  bench.sim().EnterProgrammingMode();
  ScratchProgram program("identity_after", false);
  const chain::Image image = chain::VersionedImage({4, 0, 2});
  const std::string hex = (program.dir() / "versioned.hex").string();
  chain::WriteHex(image, hex);
  const chain::ProgramRun run =
      program.Run({"COM3", "1", hex, "/no_debug"}, {{"FIRMLIFT_COM_MAP", "COM3=" + bench.sim().DevicePath()}});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "After the update: Kervo Sim, serial number 123456/D7, firmware 4.0.2, battery 87 %"))
      << run.out;
  EXPECT_EQ(bench.CompareFlash(image), "");
}

// A stable by-id name on the command line goes to the search and into the
// module ini as it stands; no COM name stands in for it.
TEST(FirmliftUnattended, FlashesOverAByIdDevicePath) {
  Bench bench({});
  ASSERT_TRUE(bench.ok()) << bench.error();
  ScratchProgram program("by_id", false);
  const std::string hex = ImageIn(program);
  const std::filesystem::path by_id = program.dir() / "serial/by-id/usb-Kervo_Sim_KV0002-if00-port0";
  std::filesystem::create_directories(by_id.parent_path());
  std::filesystem::create_symlink(bench.sim().DevicePath(), by_id);
  const chain::ProgramRun run = program.Run({by_id.string(), "1", hex, "/no_debug"}, {{"FIRMLIFT_COM_MAP", ""}});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(bench.CompareFlash(chain::SmallImage()), "");
  EXPECT_EQ(plat::GetProfileString(program.ModuleIni().string(), "RS232", "COM", "", 4095), "COM1");
}

// A relative image path is the caller's, though the program changes to its
// own directory.
TEST(FirmliftUnattended, ARelativeImagePathMeansTheCallersFolder) {
  Bench bench({});
  ASSERT_TRUE(bench.ok()) << bench.error();
  ScratchProgram program("relative", false);
  const std::filesystem::path caller = program.dir() / "caller";
  std::filesystem::create_directories(caller);
  chain::WriteHex(chain::SmallImage(), caller / "img.hex");
  const chain::ProgramRun run =
      program.Run({"COM3", "1", "img.hex"}, {{"FIRMLIFT_COM_MAP", "COM3=" + bench.sim().DevicePath()}}, 120, caller);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(bench.CompareFlash(chain::SmallImage()), "");
}

TEST(FirmliftUnattended, CommandLinesThatEndAtOnce) {
  ScratchProgram program("command_lines", true);
  const std::string hex = ImageIn(program);
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;  // on stderr, or on stdout for the usage
  };
  const Case cases[] = {
      {{"COM3", "2", hex}, 1, "memory variant"},
      {{"LPT1", "0", hex}, 1, "a port is COMn"},
      // A mistyped port is refused, never read as COM1.
      {{"COMX", "0", hex}, 1, "not a port: \"COMX\"; a port is COMn"},
      {{"COM0", "1", hex}, 1, "a port is COMn"},
      {{"dev/ttyUSB0", "1", hex}, 1, "a port is COMn"},
      {{"COM3", "0"}, 1, "no image"},
      {{"COM3", "1", (program.dir() / "missing.hex").string()}, 1, "no such image"},
      {{"/no_debug"}, 0, ""},
      {{"--help"}, 0, "Exit codes"},
      {{"--help"}, 0, "Plant Watch/Firmlift/<version>/log/"},
      {{"--version"}, 0, "Firmlift "},
      {{"/?"}, 0, "usage"},
      // The wizard cannot run without a display: it says so instead of waiting.
      {{}, 1, "no display"},
  };
  for (const Case& c : cases) {
    const chain::ProgramRun run = program.Run(c.args, {}, 60);
    const std::string args = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(run.exit_code, c.code) << args << "\n" << run.out << run.err;
    EXPECT_TRUE(Has(run.err + run.out, c.says)) << args << "\n" << run.out << run.err;
  }
}

TEST(FirmliftUnattended, FailuresNeverEndWithZero) {
  Bench bench({});
  ASSERT_TRUE(bench.ok()) << bench.error();
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {"erase", {{"FAKE_DM_FAIL", "DmEraseChip=16"}}, 3, "Please run this program again! [DmEraseChip: kTimeOut]"},
      {"exit", {{"FAKE_DM_FAIL", "DmExitBurnsuite=1"}}, 3,
       "Please disconnect the battery from the kervo for 1 second."},
      // Nobody at a terminal to answer "Try again?": the search is not repeated.
      // A terminal nobody answers on.
      {"not_found", {{"FIRMLIFT_SEARCH_ATTEMPTS", "2"}, {"FIRMLIFT_COM_MAP", "COM3=/dev/ptmx"}},
       4, "Kervo not found. Try again?"},
      // A port that is not there ends the search at once with the reason,
      // all 706 attempts notwithstanding.
      {"no_such_port", {{"FIRMLIFT_COM_MAP", "COM3=/dev/null-no-such-port"}}, 4,
       "The serial port /dev/null-no-such-port (COM3) does not exist."},
  };
  for (const Case& c : cases) {
    ScratchProgram program(c.name, true);
    const std::string hex = ImageIn(program);
    // The device must answer the search before every flash attempt.
    bench.sim().ResetBoard();
    const chain::ProgramRun run = program.Run({"COM3", "1", hex}, c.env, 60);
    EXPECT_EQ(run.exit_code, c.code) << c.name << "\n" << run.out << run.err;
    EXPECT_TRUE(Has(run.err, c.says)) << c.name << "\n" << run.err;
    EXPECT_FALSE(Has(run.err, "Something unexpected")) << "no interactive box in unattended mode";
  }
}

// A line controller's stop: before the flash the run ends as Cancel does
// (code 2, the unpacked package removed); during the flash the update runs to
// its end and counts, so the unit is never left half written.
TEST(FirmliftUnattended, AStopSignalEndsBeforeTheFlashOrAfterIt) {
  ScratchProgram program("stop_signal", false);
  const fs::path work = program.dir() / "work";
  fs::create_directories(work);
  const fs::path hex = work / "Kervo_5_1MB.hex";
  chain::WriteHex(chain::VersionedImage({5, 0, 0}), hex);
  std::ofstream(work / "readme.txt") << "Version 5\n";
  package::PackInput in;
  in.image_file = hex.string();
  in.readme_file = (work / "readme.txt").string();
  in.version = "5.0.0";
  in.memory_variant = 1;
  const std::string dup = (work / "plain.dup").string();
  std::string error;
  ASSERT_TRUE(package::WritePackage(dup, in, &error)) << error;
  const auto stop_when = [](const std::string& text, bool* sent) {
    return [text, sent](pid_t pid, const std::string& out) {
      if (!*sent && Has(out, text)) *sent = ::kill(pid, SIGTERM) == 0;
    };
  };

  // A terminal nobody answers on: the search would go on for minutes.
  bool sent = false;
  chain::ProgramRun run = program.Run({"COM3", "1", dup, "/no_debug", "--allow-unsigned"},
                                      {{"FIRMLIFT_COM_MAP", "COM3=/dev/ptmx"}}, 60,
                                      {}, stop_when("Searching for the Kervo...", &sent));
  ASSERT_TRUE(sent) << run.out << run.err;
  EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "Stopped before the update: the Kervo was not changed.")) << run.out;
  const fs::path dup_dir = program.dir() / "home/state/firmlift/dup";
  for (const auto& e : fs::directory_iterator(dup_dir))
    EXPECT_NE(e.path().filename().string().rfind(".unpack-", 0), 0u) << e.path();

  // A paced board, stopped while its flash is written.
  ksim::SimOptions paced;
  paced.pace_baud = 57600;
  Bench bench(paced);
  ASSERT_TRUE(bench.ok()) << bench.error();
  sent = false;
  run = program.Run({"COM3", "1", hex.string(), "/no_debug"}, {{"FIRMLIFT_COM_MAP", "COM3=" + bench.sim().DevicePath()}},
                    120, {}, stop_when("Writing hex to Kervo (6/6)", &sent));
  ASSERT_TRUE(sent) << run.out << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "Stop requested: the update runs to its end first")) << run.out;
  EXPECT_TRUE(Has(run.out, "Sucessfully flashed!")) << run.out;
  EXPECT_EQ(bench.CompareFlash(chain::VersionedImage({5, 0, 0})), "");
}

// Unattended Firmlift reads a unit that runs its firmware before the update:
// its battery, its type and its version decide, and a refusal erases nothing.
// A unit already in its loader gets nothing but the loader's probe, and the
// output says that its battery was not checked.
TEST(FirmliftUnattended, ReadsTheUnitBeforeTheUpdateWhereItAnswers) {
  struct Case {
    const char* name;
    ksim::SimOptions unit;
    bool in_loader;  // put into its programming mode before the run
    ksim::FirmwareVersion image;
    std::vector<std::string> switches;
    int code;
    const char* says;  // on stdout or stderr
    bool flashed;
  };
  ksim::SimOptions other = chain::RunningUnit();
  other.device_unit.name = "Vibro Sim";
  ksim::SimOptions small = chain::RunningUnit();
  small.device_unit.memory_kb = 512;
  const Case cases[] = {
      {"battery_20", chain::RunningUnit(20), false, {4, 0, 2}, {}, 3, "battery is at 20 %", false},
      {"battery_30", chain::RunningUnit(30), false, {4, 0, 2}, {}, 0, "Device: Kervo Sim", true},
      {"in_loader", chain::RunningUnit(10), true, {4, 0, 2}, {}, 0, "The battery was not checked", true},
      {"other_device", other, false, {4, 0, 2}, {}, 3, "names itself \"Vibro Sim\"", false},
      {"other_variant", small, false, {4, 0, 2}, {}, 3, "memory variant 0", false},
      {"downgrade", chain::RunningUnit(), false, {0, 8, 0}, {}, 3, "Give --allow-older", false},
      {"downgrade_allowed", chain::RunningUnit(), false, {0, 8, 0}, {"--allow-older"}, 0, "firmware 0.8.0", true},
      {"reinstall", chain::RunningUnit(), false, {0, 9, 0}, {}, 3, "Give --allow-reinstall", false},
      {"reinstall_allowed", chain::RunningUnit(), false, {0, 9, 0}, {"--allow-reinstall"}, 0, "firmware 0.9.0", true},
  };
  uint64_t normal_bytes_in_loader = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench(c.unit);
    ASSERT_TRUE(bench.ok()) << bench.error();
    if (c.in_loader) bench.sim().EnterProgrammingMode();
    ScratchProgram program(std::string("before_") + c.name, false);
    const chain::Image image = chain::VersionedImage(c.image);
    const std::string hex = (program.dir() / "versioned.hex").string();
    chain::WriteHex(image, hex);
    std::vector<std::string> args{"COM3", "1", hex, "/no_debug"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    bool entered = false;
    const chain::ProgramRun run =
        program.Run(args, {{"FIRMLIFT_COM_MAP", "COM3=" + bench.sim().DevicePath()}}, 120, {},
                    [&](pid_t, const std::string& out) {
                      // The user puts the unit into its programming mode when asked.
                      if (!entered && Has(out, "Searching for the Kervo...")) {
                        entered = true;
                        bench.sim().EnterProgrammingMode();
                      }
                    });
    EXPECT_EQ(run.exit_code, c.code) << run.out << run.err;
    EXPECT_TRUE(Has(run.out + run.err, c.says)) << c.says << " missing in:\n" << run.out << run.err;
    const ksim::Report report = bench.sim().Snapshot();
    if (c.flashed) {
      EXPECT_EQ(bench.CompareFlash(image), "");
    } else {
      EXPECT_FALSE(entered) << "refused before the search";
      EXPECT_EQ(report.flash_program_starts, 0u) << "nothing erased";
    }
    EXPECT_EQ(report.normal_mode_bytes_in_loader, 0u);
    normal_bytes_in_loader += report.normal_mode_bytes_in_loader;
  }
  EXPECT_EQ(normal_bytes_in_loader, 0u) << "normal-mode bytes reached a ROM loader over the table";
}

// A unit whose update was cut while its flash was written does not start;
// its simulator, restarted from its flash file, is named half-written before
// the next run, which repairs it.
TEST(FirmliftUnattended, NamesAUnitACutRunLeftHalfWrittenAndRepairsIt) {
  ScratchProgram program("half_written", false);
  const chain::Image image = chain::VersionedImage({4, 0, 2});
  const std::string hex = (program.dir() / "versioned.hex").string();
  chain::WriteHex(image, hex);
  const std::string flash_file = (program.dir() / "unit.flash").string();
  uint64_t normal_bytes_in_loader = 0;
  {
    ksim::SimOptions cut = chain::RunningUnit(87, {ksim::PowerCut::At::kProgramBank, 0});
    cut.flash_file = flash_file;
    Bench bench(cut);
    ASSERT_TRUE(bench.ok()) << bench.error();
    bench.sim().EnterProgrammingMode();
    const chain::ProgramRun run =
        program.Run({"COM3", "1", hex, "/no_debug"}, {{"FIRMLIFT_COM_MAP", "COM3=" + bench.sim().DevicePath()}});
    EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
    EXPECT_FALSE(Has(run.out, "half-written")) << "nothing was cut before this run";
    normal_bytes_in_loader += bench.sim().Snapshot().normal_mode_bytes_in_loader;
  }
  // Unplugged and brought back: the unit starts from the flash the cut left.
  ksim::SimOptions back = chain::RunningUnit();
  back.flash_file = flash_file;
  Bench bench(back);
  ASSERT_TRUE(bench.ok()) << bench.error();
  bool entered = false;
  const chain::ProgramRun run = program.Run(
      {"COM3", "1", hex, "/no_debug"}, {{"FIRMLIFT_COM_MAP", "COM3=" + bench.sim().DevicePath()}}, 120, {},
      [&](pid_t, const std::string& out) {
        if (!entered && Has(out, "Searching for the Kervo...")) {
          entered = true;
          bench.sim().EnterProgrammingMode();
        }
      });
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "was cut off at DmProgFlash: the Kervo holds a half-written firmware")) << run.out;
  EXPECT_TRUE(Has(run.out, "This run writes the whole firmware again and repairs it.")) << run.out;
  EXPECT_TRUE(Has(run.out, "After the update: Kervo Sim, serial number 123456/D7, firmware 4.0.2")) << run.out;
  EXPECT_FALSE(Has(run.out, "not confirmed")) << run.out;
  normal_bytes_in_loader += bench.sim().Snapshot().normal_mode_bytes_in_loader;
  EXPECT_EQ(bench.CompareFlash(image), "");
  EXPECT_EQ(normal_bytes_in_loader, 0u);
}

}  // namespace
