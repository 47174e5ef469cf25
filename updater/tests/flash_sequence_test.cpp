// The flash sequence against a scripted download manager: step order, the
// log and memo texts the field relies on, and where a failure stops.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "updater/flash/flash_sequence.h"

namespace {

// The script and the call record shared by all the fakes. It is global because the entry points
// are plain functions without a context argument, so each run must start from a fresh Script.
struct Script {
  std::vector<std::string> calls;
  // Counted from 0 over all recorded exports, so in the full sequence 3 means DmEraseChip. The
  // default -1 matches no recorded call.
  int32_t fail_at = -1;  // index into the call list of the export that fails
  int32_t fail_code = rc::kTimeOut;
  int running_polls = 0;  // polls answering 192 after each started operation
  int polls_left = 0;
  // The failing export refuses to start; the status goes on answering the
  // previous operation's success, as the real manager does without HLVCmd.
  bool refuse_start = false;
};
Script g;

// Records the call first and then compares its index, so a failing export is in the list as well.
// With fail_at 3 the fourth call returns fail_code.
int32_t Result(const char* name) {
  g.calls.push_back(name);
  return static_cast<int32_t>(g.calls.size()) - 1 == g.fail_at ? g.fail_code : 0;
}
// A started operation normally returns 0 even when the script lets it fail: the failure shows up
// later, through FakeStatus. With refuse_start the code comes back right here instead.
int32_t Started(const char* name) {
  g.polls_left = g.running_polls;
  const int32_t code = Result(name);
  return g.refuse_start ? code : 0;
}

int32_t FakeLoadFile(const char*, int32_t, ThreadInfo*) { return Started("DmLoadFile"); }
int32_t FakeLogin(const char*, LoginInfo*, ThreadInfo*) { return Started("DmLogin"); }
// Plants two recognisable IDs that FakeSelect expects as id1 and id4, which proves that the
// sequence carries the answer of the search over into the selection.
int32_t FakeFind(FlashLibRequest*, FlashLibInfo* info) {
  info->id[0] = 0x1F;
  info->id[3] = 0xABCD;
  return Result("DmFindFlashLib");
}
int32_t FakeSelect(FlashLibSelection* s) {
  EXPECT_EQ(s->id1, 0x1F);
  EXPECT_EQ(s->id4, 0xABCD);
  return Result("DmSelectFlashLib");
}
int32_t FakeErase(EraseResult*) { return Result("DmEraseChip"); }
int32_t FakeProg(int32_t offset, ThreadInfo*) {
  EXPECT_EQ(offset, 0);
  return Started("DmProgFlash");
}
// A started operation's outcome is what its export "returned" in the script.
int32_t FakeStatus() {
  if (g.polls_left > 0) {
    --g.polls_left;
    return rc::kThreadRunning;
  }
  // The last recorded call is the operation being polled, so its scripted failure is answered once
  // the running polls are used up. Under refuse_start the status claims success, and a sequence
  // that trusted it alone would miss the refusal.
  return !g.refuse_start && static_cast<int32_t>(g.calls.size()) - 1 == g.fail_at ? g.fail_code : 0;
}
// 0x132 & 0xFF is 0x32, or 50, the value the first test looks for among the reported progress.
int32_t FakeProgress() { return 0x132; }  // only the low byte counts
int32_t FakeExit(ExitRequest* r) {
  EXPECT_EQ(r->mode, 1);
  return Result("DmExitBurnsuite");
}
int32_t FakeFree(void*) { return 0; }

burnsuite::DmEntryPoints FakeDm() {
  // Filled by position. FakeStatus and FakeProgress have the same signature, so the compiler would
  // not notice if they were swapped.
  return {FakeLoadFile, FakeLogin, FakeFind, FakeSelect, FakeErase, FakeProg, FakeStatus, FakeProgress, FakeExit, FakeFree};
}

struct Recorder : flashseq::TextObserver {
  std::vector<std::string> memo, log, errors;
  std::vector<int> progress;
  void MemoLine(const std::string& t) override { memo.push_back(t); }
  void Log(const std::string& ctx, const std::string& m) override { log.push_back(ctx.empty() ? m : ctx + ": " + m); }
  void Progress(int p) override { progress.push_back(p); }
  void ShowError(const std::string& t) override { errors.push_back(t); }
};

class FlashSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g = Script{};
    dir_ = std::filesystem::temp_directory_path() / ("flashseq-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    job_.module_ini = (dir_ / "Modul.ini").string();
    // The file starts with COM1 while the job asks for port 10, so COM10 read back later shows
    // that the sequence wrote it.
    std::ofstream(job_.module_ini) << "[RS232]\r\nDllName=SERLNKX.dll\r\nCOM=COM1\r\n";
    job_.port = plat::PortName::Com(10);
    job_.hex_path = "/images/kervo_1MB.hex";
    // The scripted library reads no image; the chain tests check images
    // against the real reader.
    job_.check_image = false;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
  flashseq::FlashJob job_;
  Recorder rec_;
};

TEST_F(FlashSequenceTest, AllStepsInOrderWritePortAndPollToTheEnd) {
  // Without running answers the status would report the end at once, and the "still running" log
  // line checked below might never be written.
  g.running_polls = 2;
  const auto out = flashseq::RunFlashSequence(FakeDm(), job_, rec_);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(g.calls, (std::vector<std::string>{"DmLogin", "DmFindFlashLib", "DmSelectFlashLib", "DmEraseChip",
                                               "DmLoadFile", "DmProgFlash", "DmExitBurnsuite"}));
  EXPECT_EQ(plat::GetProfileString(job_.module_ini, "RS232", "COM", "", 254), "COM10");
  EXPECT_EQ(rec_.memo.at(2), "Selecting FlashLib... (3/6)  0x001F 0xABCD");
  EXPECT_EQ(rec_.memo.back(), "Sucessfully flashed!");
  EXPECT_NE(std::find(rec_.log.begin(), rec_.log.end(), "Vor DmLoadFile (/images/kervo_1MB.hex)"), rec_.log.end());
  // The umlaut is the single byte E4, not the UTF-8 pair C3 A4, so the log text is compared in a
  // one-byte encoding.
  EXPECT_NE(std::find(rec_.log.begin(), rec_.log.end(), "DmProgFlash-Thread l\xE4uft noch..."), rec_.log.end());
  EXPECT_NE(std::find(rec_.progress.begin(), rec_.progress.end(), 0x32), rec_.progress.end());
  EXPECT_TRUE(rec_.errors.empty());
}

TEST_F(FlashSequenceTest, FailureStopsAtTheStepAndNamesTheCode) {
  struct Case {
    int fail_at;
    flashseq::FlashStep step;
    const char* message;
    bool refuse_start = false;
  };
  const Case cases[] = {
      // A start refused counts with its own code, though the status says success.
      {0, flashseq::FlashStep::Login,
       "Connecting to the Kervo failed: the Kervo did not answer in time.\r\nPlease run this program again! "
       "[DmLogin: kTimeOut]",
       true},
      {4, flashseq::FlashStep::LoadFile,
       "Reading the firmware file failed: the Kervo did not answer in time.\r\nPlease run this program again! "
       "[DmLoadFile: kTimeOut]",
       true},
      {5, flashseq::FlashStep::ProgFlash,
       "Writing the firmware into the Kervo failed: the Kervo did not answer in time.\r\n"
       "Please run this program again! [DmProgFlash: kTimeOut]",
       true},
      // The cause and the next step in words, the code in brackets for support.
      {0, flashseq::FlashStep::Login,
       "Connecting to the Kervo failed: the Kervo did not answer in time.\r\nPlease run this program again! "
       "[DmLogin: kTimeOut]"},
      {3, flashseq::FlashStep::EraseChip,
       "Erasing the Kervo's flash memory failed: the Kervo did not answer in time.\r\n"
       "Please run this program again! [DmEraseChip: kTimeOut]"},
      {5, flashseq::FlashStep::ProgFlash,
       "Writing the firmware into the Kervo failed: the Kervo did not answer in time.\r\n"
       "Please run this program again! [DmProgFlash: kTimeOut]"},
      {6, flashseq::FlashStep::Exit,
       "Restarting the Kervo failed: the Kervo did not answer in time.\r\n"
       "Please disconnect the battery from the kervo for 1 second. [DmExitBurnsuite: kTimeOut]"},
  };
  for (const Case& c : cases) {
    // SetUp runs once per test and not per row. Calls left from the previous row would shift the
    // indexes that fail_at counts, so script and recorder are both new each time.
    g = Script{};
    g.fail_at = c.fail_at;
    g.refuse_start = c.refuse_start;
    g.running_polls = 1;
    Recorder rec;
    const auto out = flashseq::RunFlashSequence(FakeDm(), job_, rec);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.failed_step, c.step);
    EXPECT_EQ(out.code, ReturnCode::kTimeOut);
    // fail_at is an index, hence the + 1: a failure at 3 must leave four calls, DmLogin through
    // DmEraseChip, and no attempt to restart the device.
    EXPECT_EQ(g.calls.size(), static_cast<size_t>(c.fail_at + 1)) << "no call after the failing step";
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0], c.message);
  }
}

TEST_F(FlashSequenceTest, ReadOnlyModuleIniFailsBeforeTheLibrary) {
  ::chmod(job_.module_ini.c_str(), 0444);
  // The port has to be written into the ini before the first export is called, so a file that
  // refuses writing ends the run with an empty call list.
  const auto out = flashseq::RunFlashSequence(FakeDm(), job_, rec_);
  EXPECT_FALSE(out.ok);
  EXPECT_TRUE(g.calls.empty());
  ASSERT_EQ(rec_.errors.size(), 1u);
  EXPECT_EQ(rec_.errors[0], "File " + job_.module_ini +
                                " is \"read only\". \n\rPlease change to write access to run Firmlift.exe correctly.");
}

}  // namespace
