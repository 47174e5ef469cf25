// firmlift-cli against boards on pseudo-terminals, as a production line runs
// it: several devices at once, one worker process each, JSON lines for the
// line controller, read-back verify and reading a device into a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "chain_boards.h"
#include "chain_program.h"
#include "chain_support.h"
#include "updater/flash/hex_image.h"
#include "updater/cli/json_line.h"
#include "updater/cli/unit_records.h"
#include "sim/core/simulator.h"
#include "sim/model/firmware_record.h"
#include "sim/normal/normal_device.h"
#include "platform/port_name.h"
#include "platform/profile.h"

namespace fs = std::filesystem;

namespace {

using chain::Boards;
using chain::JsonLines;

// Runs firmlift-cli as a child program against simulated boards and judges it from outside: by its
// exit code, its text or JSON lines, the files it leaves and the bytes in the boards' flash. A
// test builds its Boards first, since Cli hands their Env() to the program, then runs a command
// and compares. Where a unit starts in its own firmware and has to reach its loader, a second
// thread plays the operator, because the run blocks the test thread. The image travels through
// hex_, which the fixture fills and some tests overwrite. Table tests rebuild the boards per row
// but keep the program directory, so files from one row are there for the next.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Member order matters: hex_ is built from program_.dir(), so program_ has to be declared before
// it. The constructor body runs after the member initialisers, so WriteHex already has the final
// path.
class CliChain : public ::testing::Test {
 protected:
  CliChain() : program_(Name(), false, "firmlift-cli") { chain::WriteHex(chain::SmallImage(), hex_); }
  // The running test's name goes to ScratchProgram, so the constructor works only while gtest has
  // a current test; outside one, current_test_info() is null.
  static std::string Name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
  // Joins the run to the boards through boards.Env(). A test that wants a different environment
  // calls program_.Run itself, as the device path and history runs do.
  chain::ProgramRun Cli(std::vector<std::string> args, const Boards& boards) {
    return program_.Run(args, boards.Env(), 240);
  }

  chain::Watchdog watchdog_{300, "firmlift-cli chain test"};
  chain::ScratchProgram program_;
  std::string hex_ = (program_.dir() / "image.hex").string();
};

TEST_F(CliChain, FourDevicesInParallelWithVerifyAndJsonLines) {
  // Default options give boards that already wait in their loader, which is why the run below can
  // pass --no-search and needs no thread to switch their mode.
  Boards boards(std::vector<ksim::SimOptions>(4));
  ASSERT_EQ(boards.error(), "");
  std::vector<std::string> args = {"flash"};
  for (const std::string& a : boards.PortArgs()) args.push_back(a);
  // The image path follows the port arguments, so this has to come after the loop. The password
  // accompanies the runs in this suite that read flash back: --verify here and the read command
  // further down.
  args.insert(args.end(), {hex_, "--no-search", "--json", "--verify", "--password", "pw"});
  // A user's run of Firmlift from the build's program directory leaves its
  // port in the module ini; the test copies that directory as it is.
  plat::WriteProfileString(program_.ModuleIni().string(), "RS232", "COM", "COM7");
  // The baseline is read back with the same call as the closing check, instead of assuming COM7,
  // so the two values differ only if the file changed in between.
  const std::string ini_port_before = plat::GetProfileString(program_.ModuleIni().string(), "RS232", "COM", "", 254);
  const chain::ProgramRun run = Cli(args, boards);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(boards.Compare(i, chain::SmallImage()), "");

  // Keyed by port. A port that never reports reads as 0 through operator[], so a silent worker
  // fails the counts below instead of being skipped.
  std::map<std::string, int> results, steps, last_progress, eta_while_programming;
  const auto lines = JsonLines(run.out);
  for (const cli::JsonObject& o : lines) {
    const std::string event = cli::TextField(o, "event");
    // The summary speaks for the whole run and is left out before the port check, which it is not
    // expected to pass.
    if (event == "summary") continue;
    const std::string port = cli::TextField(o, "port");
    // The spaces around both strings force a whole-name match: "COM" alone would be found inside
    // "COM3", but " COM " is not in the list, and neither is an empty port.
    EXPECT_TRUE(Has(" COM3 COM4 COM5 COM6 ", " " + port + " ")) << port;
    if (event == "step") ++steps[port];
    if (event == "progress") {
      // One figure for the whole job: it never falls, whatever the step.
      const int progress = static_cast<int>(cli::NumberField(o, "progress", -1));
      // last_progress starts at 0 and a missing field reads as -1, so a progress event without its
      // number fails here too. Equal values in a row are allowed. The comparison is per port
      // because lines of the four workers may be interleaved.
      EXPECT_GE(progress, last_progress[port]) << port << " at " << cli::TextField(o, "step");
      last_progress[port] = progress;
      // eta_s is optional in an event. The test asks that it turns up at least once per port
      // during programming, not in every line.
      if (cli::TextField(o, "step") == "DmProgFlash" && o.count("eta_s") != 0) ++eta_while_programming[port];
    }
    if (event != "result") continue;
    ++results[port];
    EXPECT_TRUE(cli::BoolField(o, "ok"));
    EXPECT_EQ(cli::TextField(o, "code_name"), "Ok");
    EXPECT_GT(cli::NumberField(o, "duration_s"), 0);
  }
  for (const std::string& p : boards.ports()) {
    // Exactly one: 0 means a worker ended without a verdict, 2 that a device was reported twice.
    EXPECT_EQ(results[p], 1) << p;
    EXPECT_GE(steps[p], 7) << p;  // six flash steps, the read-back and the exit
    EXPECT_GT(last_progress[p], 0) << p;
    EXPECT_GT(eta_while_programming[p], 0) << p << ": no time left while programming";
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(cli::TextField(lines.back(), "event"), "summary");
  // The default of -1 keeps a summary without a "failed" field from passing as zero failures.
  EXPECT_EQ(cli::NumberField(lines.back(), "failed", -1), 0);

  // Each worker logged into a file of its own, named after its port.
  std::map<std::string, int> logs;
  // The stem drops the extension, so firmlift-cli-COM3.log counts under "firmlift-cli-COM3". Two
  // logs of that name in different subdirectories would count 2 and fail.
  for (const auto& e : fs::recursive_directory_iterator(program_.dir() / "home/state"))
    if (e.path().extension() == ".log") ++logs[e.path().stem().string()];
  for (const std::string& p : boards.ports()) EXPECT_EQ(logs["firmlift-cli-" + p], 1) << p;
  // The program directory's module ini was never written.
  EXPECT_EQ(plat::GetProfileString(program_.ModuleIni().string(), "RS232", "COM", "", 254), ini_port_before);
}

TEST_F(CliChain, OneFaultyBoardFailsAloneAndTheSummarySaysWhich) {
  std::vector<ksim::SimOptions> options(4);
  // Ports are numbered from COM3, so index 2 is COM5. The other three boards keep their defaults.
  options[2].flash.erase_failures = {{0x000000, 0x0FFFFF}};  // COM5
  Boards boards(options);
  ASSERT_EQ(boards.error(), "");
  std::vector<std::string> args = {"flash"};
  for (const std::string& a : boards.PortArgs()) args.push_back(a);
  args.insert(args.end(), {hex_, "--no-search"});
  const chain::ProgramRun run = Cli(args, boards);
  // One failed device out of four decides the exit code of the whole run. This is an EXPECT, so
  // the boards and the table are still examined when the code is wrong.
  EXPECT_EQ(run.exit_code, 3) << run.out << run.err;
  // The healthy boards must hold the full image: a failure on one port may not stop or spoil the
  // work on the others.
  for (size_t i : {0, 1, 3}) EXPECT_EQ(boards.Compare(i, chain::SmallImage()), "");
  // The summary table: one row per port.
  const std::string table = run.out.substr(run.out.rfind("PORT"));
  // The table was cut at the last "PORT" in the output, so anything printed before its heading
  // stays out of the rows.
  std::istringstream rows(table);
  std::string row;
  // Drops the heading. In the rows after it, the text up to the first space is the key, so "COM5
  // ..." is stored under "COM5".
  std::getline(rows, row);
  std::map<std::string, std::string> by_port;
  while (std::getline(rows, row)) by_port[row.substr(0, row.find(' '))] = row;
  // Also proves that nothing follows the table: a blank line would be stored under an empty key
  // and make the size 5.
  ASSERT_EQ(by_port.size(), 4u) << table;
  for (const char* ok : {"COM3", "COM4", "COM6"}) EXPECT_TRUE(Has(by_port[ok], " ok ")) << by_port[ok];
  EXPECT_TRUE(Has(by_port["COM5"], "FAILED")) << table;
  EXPECT_TRUE(Has(by_port["COM5"], "at DmEraseChip")) << table;
}

TEST_F(CliChain, VerifyCatchesAByteSpoiltAfterProgramming) {
  ksim::SimOptions o;
  // The address lies within the programmed image. The board changes the byte after programming, so
  // the programming steps themselves succeed and the read-back has to find it.
  o.flash.spoil_after_program = 0x0100F5;
  Boards boards({o});
  ASSERT_EQ(boards.error(), "");
  const chain::ProgramRun run =
      Cli({"flash", "--port", "COM3", hex_, "--no-search", "--json", "--verify", "--password", "pw"}, boards);
  // A mismatch has its own exit code, 4, apart from the 3 of a board that failed to erase.
  EXPECT_EQ(run.exit_code, 4) << run.out << run.err;
  const auto lines = JsonLines(run.out);
  // Guards the index below: with fewer than two lines, size() - 2 would wrap round to a huge
  // unsigned number.
  ASSERT_GE(lines.size(), 2u);
  // The last line is the summary, so with a single device its result is the line before.
  const cli::JsonObject& result = lines[lines.size() - 2];
  EXPECT_EQ(cli::TextField(result, "code_name"), "VerifyMismatch");
  EXPECT_EQ(cli::TextField(result, "first_difference"), "0x000100F5");
  EXPECT_EQ(cli::NumberField(result, "differing_bytes"), 1);
}

TEST_F(CliChain, ReadGivesTheBoardsBytes) {
  Boards boards({ksim::SimOptions{}});
  ASSERT_EQ(boards.error(), "");
  ASSERT_EQ(Cli({"flash", "--port", "COM3", hex_, "--no-search"}, boards).exit_code, 0);
  // Counts the loader exits to wait for. The flash above made the first; each read adds one, so
  // read.hex waits for 1 and read.bin for 2.
  uint64_t exits = 1;
  // Taken once, after the flash and before the reads, so both files are held against the same
  // bytes and a read that altered the flash could not adjust its own reference.
  const std::vector<uint8_t> bank0 = boards.sim(0).BankContents(0);
  // Both ends are inclusive: 0x0104FF - 0x00FF00 + 1 = 0x600, or 1536 bytes, of which the first
  // 256 lie below 0x010000. The range crosses a 64 KiB boundary on purpose of coverage, where the
  // upper half of the address changes.
  const uint32_t first = 0x00FF00, last = 0x0104FF;  // erased bytes, then the image's
  for (const char* name : {"read.hex", "read.bin"}) {
    SCOPED_TRACE(name);
    // Without the search, the board must be back in its loader first.
    ASSERT_TRUE(boards.sim(0).WaitForExits(exits++, 30000));
    const std::string out = (program_.dir() / name).string();
    const chain::ProgramRun run =
        Cli({"read", "--port", "COM3", "--password", "pw", out, "--range", "FF00-104FF", "--no-search"}, boards);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    std::vector<uint8_t> got;
    // The hex file carries addresses, so its start can be checked as well; the bin file is bare
    // bytes and gives only content and length.
    if (fs::path(name).extension() == ".hex") {
      std::string error;
      const auto segments = flashseq::ReadHexSegments(out, &error);
      ASSERT_TRUE(segments) << error;
      // One segment means no gap: the erased bytes must be written out too, and the step over
      // 0x010000 may not split the data.
      ASSERT_EQ(segments->size(), 1u);
      EXPECT_EQ(segments->front().address, first);
      got = segments->front().bytes;
    } else {
      // Sized from the file and not from the expected range, so the buffer holds what the program
      // really wrote.
      got.resize(fs::file_size(out));
      std::FILE* f = std::fopen(out.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(std::fread(got.data(), 1, got.size(), f), got.size());
      std::fclose(f);
    }
    // The + 1 turns the inclusive last address into the past-the-end iterator the range
    // constructor needs.
    EXPECT_EQ(chain::FirstDifference(got, {bank0.begin() + first, bank0.begin() + last + 1}), "");
  }
}

// A stable by-id name is searched as it stands, like a COM name: the probe
// finds the board behind the link and the flash goes on over it. A port that
// is neither cannot be searched.
TEST_F(CliChain, ADevicePathIsSearchedAndFlashed) {
  Boards boards({ksim::SimOptions{}});
  ASSERT_EQ(boards.error(), "");
  const fs::path by_id = program_.dir() / "serial/by-id/usb-Kervo_Sim_KV0003-if00-port0";
  // create_symlink does not make missing directories, so the parent path has to exist first.
  fs::create_directories(by_id.parent_path());
  fs::create_symlink(boards.sim(0).DevicePath(), by_id);
  // Takes the place of boards.Env() in both runs of this test, since the port is given by path
  // here and not by COM name.
  const std::map<std::string, std::string> no_com_map{{"FIRMLIFT_COM_MAP", ""}};
  const chain::ProgramRun run = program_.Run({"flash", "--port", by_id.string(), hex_, "--json"}, no_com_map, 240);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(boards.Compare(0, chain::SmallImage()), "");
  bool searched = false;
  for (const cli::JsonObject& o : JsonLines(run.out)) {
    if (cli::TextField(o, "event") == "summary") continue;
    // Events must carry the link as the caller typed it, not the pseudo-terminal it points to, so
    // a line controller can match them to its own port names.
    EXPECT_EQ(cli::TextField(o, "port"), by_id.string());
    // The flash was started without --no-search; one event from the Search step is enough to show
    // that the search really ran on a path.
    searched = searched || cli::TextField(o, "step") == "Search";
  }
  EXPECT_TRUE(searched) << run.out;

  // Neither a COM name nor a full path. The message may come on either stream, so both are joined
  // before looking for the accepted form.
  const chain::ProgramRun bare = program_.Run({"flash", "--port", "ttyUSB0", hex_}, no_com_map, 60);
  EXPECT_EQ(bare.exit_code, 1) << bare.out << bare.err;
  EXPECT_TRUE(Has(bare.out + bare.err, plat::kPortNameForm)) << bare.out << bare.err;
}

}  // namespace

namespace {

using chain::RunningUnit;

TEST_F(CliChain, IdentifyReadsTheUnitBeforeAndItsNewFirmwareAfter) {
  // The unit runs its own firmware with the battery at 80 %, so it can be identified first. The
  // flash command therefore leaves the search on, to catch the unit once it changes mode.
  Boards boards({RunningUnit(80)});
  ASSERT_EQ(boards.error(), "");
  const chain::Image image = chain::VersionedImage({1, 2, 0});
  chain::WriteHex(image, hex_);
  // The fixture: once the identity was read (connect, block, disconnect), the
  // unit is put into its programming mode for the search.
  std::thread fixture([&] {
    // Switching before the third telegram would cut the identity read short. If the three never
    // arrive, the wait gives up after 60000 ms and the thread ends, so join() cannot hang on it.
    if (boards.sim(0).Normal().WaitReceived(3, 60000)) boards.sim(0).EnterProgrammingMode();
  });
  const std::string records_file = (program_.dir() / "records.sqlite").string();
  const chain::ProgramRun run =
      Cli({"flash", "--port", "COM3", hex_, "--json", "--identify", "--records", records_file}, boards);
  // Joined before the first ASSERT: a failed ASSERT returns from the test, and destroying a
  // std::thread that is still joinable ends the whole process. The thread also holds boards by
  // reference.
  fixture.join();
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // Keyed by "when", so the size check below asks for both a "before" and an "after"; a repeated
  // event would overwrite its predecessor.
  std::map<std::string, cli::JsonObject> identity;
  cli::JsonObject result;
  for (const cli::JsonObject& o : JsonLines(run.out)) {
    if (cli::TextField(o, "event") == "identity") identity[cli::TextField(o, "when")] = o;
    if (cli::TextField(o, "event") == "result") result = o;
  }
  ASSERT_EQ(identity.size(), 2u) << run.out;
  EXPECT_EQ(cli::TextField(identity["before"], "firmware_version"), "0.9.0");
  EXPECT_EQ(cli::TextField(identity["before"], "serial_number"), "123456/D7");
  EXPECT_EQ(cli::NumberField(identity["before"], "battery_percent"), 80);
  EXPECT_EQ(cli::TextField(identity["after"], "firmware_version"), "1.2.0");
  EXPECT_EQ(cli::TextField(result, "serial_number"), "123456/D7");
  EXPECT_EQ(cli::TextField(result, "firmware_before"), "0.9.0");
  EXPECT_EQ(cli::TextField(result, "firmware_after"), "1.2.0");
  // The unit's record keeps what was read.
  std::string error;
  const auto records = cli::UnitRecords::Open(records_file, &error);
  ASSERT_TRUE(records) << error;
  const auto rows = records->Query({}, &error);
  // The empty query filters nothing and the database is new in this test, so a single row means
  // one record for the whole run, not one per identity read.
  ASSERT_EQ(rows.size(), 1u) << error;
  EXPECT_EQ(rows[0].serial_number, "123456/D7");
  EXPECT_EQ(rows[0].firmware_before, "0.9.0");
  EXPECT_EQ(rows[0].firmware_after, "1.2.0");
  // history's table names the unit and the firmware it runs now.
  const chain::ProgramRun table = program_.Run({"history", "--records", records_file}, {}, 60);
  ASSERT_EQ(table.exit_code, 0) << table.err;
  // The two spaces on either side tie each text to a table cell of its own, so "1.2.0" inside a
  // longer word or version does not count.
  EXPECT_TRUE(Has(table.out, "  UNIT  ") && Has(table.out, "  123456/D7  ") && Has(table.out, "  1.2.0  "))
      << table.out;
  EXPECT_EQ(boards.Compare(0, image), "");
  EXPECT_EQ(boards.sim(0).Snapshot().ignored_bytes, 0u) << "no normal-mode byte reached the ROM loader";
}

// Done means the unit runs the image's version after its restart; an image
// it cannot start (no version record) is flashed but never confirmed.
TEST_F(CliChain, AnUpdateIsDoneOnlyWhenTheUnitRunsTheImagesVersion) {
  // The second row's image has no version record. Its flash content must still match the image, so
  // the two rows differ in confirmation, not in programming.
  struct Row {
    const char* name;
    bool versioned;
    int exit_code;
    const char* result;
    const char* says;
  };
  const Row rows[] = {
      {"confirmed", true, 0, "\"code_name\":\"Ok\"", "\"firmware_after\":\"1.2.0\""},
      {"not confirmed", false, 10, "\"code_name\":\"NotConfirmed\"", "flashed, not confirmed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Boards boards({RunningUnit(80)});
    ASSERT_EQ(boards.error(), "");
    const chain::Image image = row.versioned ? chain::VersionedImage({1, 2, 0}) : chain::SmallImage();
    chain::WriteHex(image, hex_);
    std::thread fixture([&] {
      if (boards.sim(0).Normal().WaitReceived(3, 60000)) boards.sim(0).EnterProgrammingMode();
    });
    // A database per row, because program_.dir() is shared: with one file the second row would
    // find two units instead of one.
    const std::string records_file = (program_.dir() / (std::string(row.name) + ".sqlite")).string();
    const chain::ProgramRun run =
        Cli({"flash", "--port", "COM3", hex_, "--json", "--identify", "--records", records_file}, boards);
    fixture.join();
    EXPECT_EQ(run.exit_code, row.exit_code) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, row.result)) << run.out;
    EXPECT_TRUE(Has(run.out, row.says)) << run.out;
    EXPECT_EQ(boards.Compare(0, image), "");
    // The record does not call an unconfirmed unit ok.
    std::string error;
    const auto records = cli::UnitRecords::Open(records_file, &error);
    ASSERT_TRUE(records) << error;
    const auto units = records->Query({}, &error);
    ASSERT_EQ(units.size(), 1u) << error;
    EXPECT_EQ(units[0].ok, row.exit_code == 0);
    EXPECT_EQ(units[0].code_name, row.exit_code == 0 ? "Ok" : "NotConfirmed");
  }
}

// The unit read before (firmware 0.9.0) against the image: another device, a
// downgrade or a reinstall is refused before anything is erased, unless the
// switch for it was given.
TEST_F(CliChain, DeviceTypeAndVersionAreCheckedBeforeTheSearch) {
  // The image version is compared with the unit's 0.9.0: 0.8.0 is older, 0.9.0 the same. The
  // other-device row uses 1.0.0, which is newer, so the name is the one thing left to refuse.
  struct Row {
    const char* name;
    const char* device_name;
    ksim::FirmwareVersion image;
    std::vector<std::string> switches;
    int exit_code;
    const char* says;  // in the output
  };
  const Row rows[] = {
      {"other device", "Ventra 3", {1, 0, 0}, {}, 5, "not a Kervo"},
      {"downgrade", "Kervo Sim", {0, 8, 0}, {}, 5, "Give --allow-older"},
      {"reinstall", "Kervo Sim", {0, 9, 0}, {}, 5, "Give --allow-reinstall"},
      {"reinstall allowed", "Kervo Sim", {0, 9, 0}, {"--allow-reinstall"}, 0, "\"firmware_after\":\"0.9.0\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ksim::SimOptions unit = RunningUnit(80);
    unit.device_unit.name = row.device_name;
    Boards boards({unit});
    ASSERT_EQ(boards.error(), "");
    const chain::Image image = chain::VersionedImage(row.image);
    chain::WriteHex(image, hex_);
    // The unit enters its programming mode in the refused rows as well. A job that ignored its
    // check would find a board ready to be written, so the refusal cannot be mistaken for a search
    // that found nothing.
    std::thread fixture([&] {
      if (boards.sim(0).Normal().WaitReceived(3, 60000)) boards.sim(0).EnterProgrammingMode();
    });
    std::vector<std::string> args = {"flash", "--port", "COM3", hex_, "--json", "--identify"};
    args.insert(args.end(), row.switches.begin(), row.switches.end());
    const chain::ProgramRun run = Cli(args, boards);
    fixture.join();
    EXPECT_EQ(run.exit_code, row.exit_code) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, row.says)) << run.out;
    // A refused unit must still differ from the image; together with the exit code this shows the
    // job stopped before programming.
    if (row.exit_code != 0) EXPECT_NE(boards.Compare(0, image), "") << "a refused unit was written";
    else EXPECT_EQ(boards.Compare(0, image), "");
  }
}

// A unit already in its loader gives no battery reading: --identify refuses
// it unless --skip-battery-check says it is charged.
TEST_F(CliChain, IdentifyNeedsABatteryReadingOrTheSkipSwitch) {
  // "written" is separate from the exit code because code 10 also means the image is in flash,
  // only without confirmation.
  struct Row {
    const char* name;
    std::vector<std::string> switches;
    int exit_code;
    const char* says;
    bool written;
  };
  const Row rows[] = {
      {"no reading", {}, 5, "Give --skip-battery-check", false},
      // Written; the unit stays in its loader afterwards, so never confirmed.
      {"skipped", {"--skip-battery-check"}, 10, "flashed, not confirmed", true},
      // The port's last run was cut while the flash was written: said first.
      {"half-written before", {"--skip-battery-check"}, 10, "the Kervo holds a half-written firmware", true},
  };
  // This file lives in the shared program directory and outlasts each row's boards, so the order
  // of the rows matters: the last row overwrites what the row before it left.
  const std::string port_record = (program_.dir() / "home/state/firmlift/ports/COM3.ini").string();
  uint64_t normal_bytes_in_loader = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Boards boards({ksim::SimOptions{}});
    ASSERT_EQ(boards.error(), "");
    const chain::Image image = chain::VersionedImage({1, 2, 0});
    chain::WriteHex(image, hex_);
    std::vector<std::string> args = {"flash", "--port", "COM3", hex_, "--json", "--identify"};
    args.insert(args.end(), row.switches.begin(), row.switches.end());
    // The row's name picks the setup here, so renaming that row would silently drop the
    // half-written record. It has to be in place before the run, which reads it at the start.
    if (Has(row.name, "half-written")) {
      fs::create_directories(fs::path(port_record).parent_path());
      // Ok = 0 with Step = DmEraseChip describes a run that failed once erasing had begun, which
      // is what makes the next run give its notice.
      ASSERT_TRUE(plat::WriteProfileString(port_record, "LastRun", "Ok", "0"));
      ASSERT_TRUE(plat::WriteProfileString(port_record, "LastRun", "Step", "DmEraseChip"));
    }
    const chain::ProgramRun run = Cli(args, boards);
    EXPECT_EQ(run.exit_code, row.exit_code) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, row.says)) << run.out;
    EXPECT_EQ(boards.Compare(0, image) == "", row.written) << run.out;
    EXPECT_EQ(boards.sim(0).Snapshot().normal_mode_bytes_in_loader, 0u);
    normal_bytes_in_loader += boards.sim(0).Snapshot().normal_mode_bytes_in_loader;
  }
  EXPECT_EQ(normal_bytes_in_loader, 0u);
  // The whole flash ended what the cut left: no notice on the next run.
  EXPECT_EQ(plat::GetProfileString(port_record, "LastRun", "Step", "", 64), "Done");
}

TEST_F(CliChain, LowBatteryStopsTheJobBeforeTheDeviceIsTouched) {
  // 20 % is below the required 25 %. No thread switches the unit's mode, since the job has to end
  // before it would search.
  Boards boards({RunningUnit(20)});
  ASSERT_EQ(boards.error(), "");
  const chain::ProgramRun run = Cli({"flash", "--port", "COM3", hex_, "--identify"}, boards);
  EXPECT_EQ(run.exit_code, 7) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "BatteryLow")) << run.out;
  EXPECT_TRUE(Has(run.out, "charge the Kervo to at least 25 %")) << run.out;
  // The old version is still readable from flash, so nothing was erased on the way to the refusal.
  EXPECT_EQ(boards.sim(0).FirmwareInFlash(), (ksim::FirmwareVersion{0, 9, 0}));
}

TEST_F(CliChain, IdentifyCommandPrintsTheLineOrSaysNothingAnswered) {
  Boards boards({RunningUnit(87)});
  ASSERT_EQ(boards.error(), "");
  const chain::ProgramRun on = Cli({"identify", "--port", "COM3"}, boards);
  EXPECT_EQ(on.exit_code, 0) << on.err;
  // Compared whole, newline included, so any extra text on standard output fails the test.
  EXPECT_EQ(on.out, "Kervo Sim, serial number 123456/D7, firmware 0.9.0, battery 87 %\n");
  // The boards object and its port stay in place; just the unit falls silent. The command must
  // then report this with exit code 2 and still print its JSON answer.
  boards.sim(0).PowerOff();
  const chain::ProgramRun off = Cli({"identify", "--port", "COM3", "--json"}, boards);
  EXPECT_EQ(off.exit_code, 2);
  EXPECT_TRUE(Has(off.out, "\"read\":false")) << off.out;
}

}  // namespace
