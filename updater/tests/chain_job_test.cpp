// The flash job through HLVDm, HLVCmd and SERLNKX against the simulated
// board: the board's flash must hold exactly the image afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "chain_support.h"
#include "iface/return_codes.h"

namespace {

namespace fs = std::filesystem;
using chain::Bench;
using chain::Dm;
using chain::Image;

// Fixture for tests that call the download manager through Dm() while a Bench holds the simulated
// board. Run hands a whole job to RunFlashSequence; LoginEraseLoad stops once the image is loaded,
// so a test can start, stop or read by itself and then leave through Exit.
class FlashChain : public ::testing::Test {
 protected:
  // A fatal failure here keeps gtest from running the test body, so no test calls through an
  // export that was not bound.
  void SetUp() override {
    ASSERT_TRUE(Dm().DmLogin != nullptr) << burnsuite::LoadErrorText();
    ASSERT_TRUE(Dm().DmStopCurrentThread && Dm().CanReadBack()) << "the optional exports are bound too";
  }

  // The outcome comes back unchecked, so the caller decides whether a failed step ends its test.
  // The name keeps the HEX files of several jobs on one bench apart.
  flashseq::FlashOutcome Run(Bench& bench, const Image& image, chain::Recorder& rec, const std::string& name) {
    const fs::path hex = bench.dir() / (name + ".hex");
    chain::WriteHex(image, hex);
    chain::Watchdog dog(120, "flash job " + name);
    return flashseq::RunFlashSequence(Dm(), bench.Job(hex), rec);
  }

  // The steps up to a loaded image, driven one by one as the sequence does.
  void LoginEraseLoad(Bench& bench, const Image& image) {
    const fs::path hex = bench.dir() / "image.hex";
    chain::WriteHex(image, hex);
    const std::string ini = (bench.dir() / "Modul.ini").string();
    LoginInfo login{};
    ThreadInfo thread{};
    // Login and load each fill a ThreadInfo and go on after the call returns: 0 here means
    // started, and WaitForEnd gives the result. The next step must not begin before that.
    ASSERT_EQ(Dm().DmLogin(ini.c_str(), &login, &thread), 0);
    ASSERT_EQ(chain::WaitForEnd(30000), 0);
    FlashLibRequest request{};
    FlashLibInfo info{};
    ASSERT_EQ(Dm().DmFindFlashLib(&request, &info), 0);
    FlashLibSelection selection{info.id[0], info.id[3]};
    ASSERT_EQ(Dm().DmSelectFlashLib(&selection), 0);
    EraseResult erased{};
    // The erase has no ThreadInfo and no wait after it; its return value is already the result.
    ASSERT_EQ(Dm().DmEraseChip(&erased), 0);
    // A member holds the path, so the pointer given to DmLoadFile stays valid while the load runs
    // and after this helper has returned.
    hex_path_ = hex.string();
    ASSERT_EQ(Dm().DmLoadFile(hex_path_.c_str(), 0, &thread), 0);
    ASSERT_EQ(chain::WaitForEnd(30000), 0);
  }

  // For tests built on LoginEraseLoad. A job through Run sends its exit itself, as the exit counts
  // after it show.
  void Exit() {
    ExitRequest request{1, 0};
    EXPECT_EQ(Dm().DmExitBurnsuite(&request), 0);
  }

  std::string hex_path_;
};

TEST_F(FlashChain, TheJobLeavesExactlyTheImageInBothBanks) {
  Bench bench({});
  ASSERT_TRUE(bench.ok()) << bench.error();
  const Image image = chain::SmallImage();
  chain::Recorder rec;
  const flashseq::FlashOutcome out = Run(bench, image, rec, "small");
  ASSERT_TRUE(out.ok) << flashseq::StepName(out.failed_step) << ": " << ReturnCodeName(out.code);
  EXPECT_TRUE(rec.errors.empty());
  EXPECT_EQ(rec.memo.back(), "Sucessfully flashed!");
  // The bar shows what the polls saw while programming: it only moves
  // forward after the load reset it to 0. Whether a poll caught 100 before the
  // worker ended is timing, not a result.
  const auto programming = std::find(rec.progress.rbegin(), rec.progress.rend(), 0).base();
  EXPECT_TRUE(std::is_sorted(programming, rec.progress.end()));
  EXPECT_LE(rec.progress.back(), 100);

  // The board handles the exit on its own time; without this wait the exit count and the phase
  // below could be read too early.
  ASSERT_TRUE(bench.sim().WaitForExits(1, 5000));
  EXPECT_EQ(bench.CompareFlash(image), "");
  const ksim::Report r = bench.sim().Snapshot();
  EXPECT_TRUE(r.deviations.empty()) << r.deviations.front();
  EXPECT_EQ(r.boot_downloads, 1u);
  EXPECT_EQ(r.exits, 1u);
  EXPECT_EQ(r.commands[0x0A], 1u);  // one chip erase
  // Bank 0 in chunks of fifteen 16-byte records (1000 bytes: 5, 300 bytes: 2), bank 1 in three pages.
  EXPECT_EQ(r.commands[0x05], 7u + 3u);
  // After the exit the board waits for a boot download again, which is what lets a second job
  // start from the beginning.
  EXPECT_EQ(bench.sim().CurrentPhase(), ksim::Simulator::Phase::kBootstrap);
}

TEST_F(FlashChain, TheJobAttachesToAResidentBootLoader) {
  Bench bench({}, /*resident=*/true);
  ASSERT_TRUE(bench.ok()) << bench.error();
  const Image image = chain::SmallImage();
  chain::Recorder rec;
  const flashseq::FlashOutcome out = Run(bench, image, rec, "attach");
  ASSERT_TRUE(out.ok) << flashseq::StepName(out.failed_step) << ": " << ReturnCodeName(out.code);
  EXPECT_EQ(bench.CompareFlash(image), "");
  const ksim::Report r = bench.sim().Snapshot();
  // One attach and no download: login found the loader already running and did not send it again.
  EXPECT_EQ(r.attaches, 1u);
  EXPECT_EQ(r.boot_downloads, 0u);
  EXPECT_TRUE(r.deviations.empty()) << r.deviations.front();
}

TEST_F(FlashChain, ASecondJobAfterTheExitFlashesTheNextImage) {
  Bench bench({});
  ASSERT_TRUE(bench.ok()) << bench.error();
  Image first = chain::SmallImage();
  chain::Recorder rec1;
  ASSERT_TRUE(Run(bench, first, rec1, "first").ok);
  ASSERT_TRUE(bench.sim().WaitForExits(1, 5000));
  ASSERT_EQ(bench.CompareFlash(first), "");

  // Other bytes at other places: the erase must clear what the first job left.
  Image second;
  second.segments.push_back({0x000800, chain::PatternBytes(700, 11)});
  second.segments.push_back({0xC00100, chain::PatternBytes(40, 12)});
  chain::Recorder rec2;
  const flashseq::FlashOutcome out = Run(bench, second, rec2, "second");
  ASSERT_TRUE(out.ok) << flashseq::StepName(out.failed_step) << ": " << ReturnCodeName(out.code);
  // Exits add up over the life of the bench. Waiting for 1 would be met by the first job, before
  // the second one is through.
  ASSERT_TRUE(bench.sim().WaitForExits(2, 5000));
  EXPECT_EQ(bench.CompareFlash(second), "");
  EXPECT_EQ(bench.sim().Snapshot().boot_downloads, 2u);
  EXPECT_TRUE(bench.sim().Snapshot().deviations.empty());
}

TEST_F(FlashChain, AStopDuringProgrammingEndsWithSuccessAfterAWholeChunk) {
  Bench bench({});
  ASSERT_TRUE(bench.ok()) << bench.error();
  Image image;
  // 14400 bytes are 60 chunks of 240, long enough for a stop to land between the first chunk and
  // the last.
  image.segments.push_back({0x000000, chain::PatternBytes(240 * 60, 21)});
  chain::Watchdog dog(120, "stop during programming");
  LoginEraseLoad(bench, image);

  ThreadInfo thread{};
  ASSERT_EQ(Dm().DmProgFlash(0, &thread), 0);
  // Wait until some chunks went out, then stop.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The low byte of the progress is the percentage, and 192 is the status while the worker runs.
  // The loop also ends when the worker does or after 30 seconds; the assertion behind it tells an
  // early end from a caught run.
  while ((Dm().DmGetProgress() & 0xFF) < 5 && Dm().DmGetCurrentThreadStatus() == 192 &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(Dm().DmGetCurrentThreadStatus(), 192) << "programming ended before the stop";
  EXPECT_EQ(Dm().DmStopCurrentThread(), 0);
  EXPECT_EQ(Dm().DmGetCurrentThreadStatus(), 0);  // a stopped run ends like a completed one
  EXPECT_EQ(Dm().DmStopCurrentThread(), 1);                  // nothing left to stop
  const int stopped_at = Dm().DmGetProgress() & 0xFF;
  EXPECT_LT(stopped_at, 100);
  Exit();

  // The flash holds a prefix of the image that ends on a chunk boundary
  // (fifteen 16-byte records make one chunk); the rest is still erased.
  const std::vector<uint8_t> flash = bench.sim().BankContents(0);
  const std::vector<uint8_t>& want = image.segments[0].bytes;
  constexpr size_t kChunk = 15 * 16;
  size_t boundary = 0;
  // Tries each chunk end from 240 to 14160; the full image is left out, as it would mean the stop
  // had no effect. With three chunks programmed, 240 and 480 fail because image bytes follow where
  // 0xFF is wanted, and 720 fits. The erased part is checked to the end of the bank, not just of
  // the image.
  for (size_t x = kChunk; x < want.size() && boundary == 0; x += kChunk)
    if (std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(x), flash.begin()) &&
        std::all_of(flash.begin() + static_cast<std::ptrdiff_t>(x), flash.end(), [](uint8_t b) { return b == 0xFF; }))
      boundary = x;
  EXPECT_GT(boundary, 0u) << "the flash is not a programmed prefix of whole chunks";
  EXPECT_TRUE(bench.sim().Snapshot().deviations.empty());
}

// Intel-HEX data lines of a saved file, as (low 16 address bits, bytes).
std::vector<std::pair<uint16_t, std::vector<uint8_t>>> HexLines(const std::string& text, std::string* tail) {
  // Reading stops at the first line that is not a full 16-byte record with a good checksum.
  // Everything from there on goes to tail, so a caller that checks tail notices a damaged line.
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> lines;
  size_t pos = 0;
  auto byte_at = [&](size_t p) { return static_cast<uint8_t>(std::stoul(text.substr(p, 2), nullptr, 16)); };
  while (pos < text.size() && text.compare(pos, 3, ":10") == 0) {
    const size_t eol = text.find("\r\n", pos);
    // A full line has 43 characters: the colon and two digits each for 1 length, 2 address, 1
    // type, 16 data and 1 checksum byte (1 + 2 * 21).
    if (eol == std::string::npos || eol - pos != 43) break;
    std::vector<uint8_t> bytes;
    uint8_t sum = 0;
    // The checksum byte makes the sum of all bytes of a record 0 modulo 256, so it is added in
    // with the rest.
    for (size_t p = pos + 1; p < eol; p += 2) sum = static_cast<uint8_t>(sum + byte_at(p));
    if (sum != 0) break;
    // Data starts 9 characters in, behind the colon, 2 length, 4 address and 2 type digits.
    for (size_t i = 0; i < 16; ++i) bytes.push_back(byte_at(pos + 9 + 2 * i));
    lines.emplace_back(static_cast<uint16_t>(byte_at(pos + 3) << 8 | byte_at(pos + 5)), bytes);
    pos = eol + 2;
  }
  *tail = text.substr(pos);
  return lines;
}

// Binary mode keeps the CR LF line ends that HexLines looks for and the raw bytes of a flat file.
// A file that cannot be opened reads as empty.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(FlashChain, FlashReadAfterAPasswordIsSavedFlatAndAsHex) {
  Bench bench({});
  ASSERT_TRUE(bench.ok()) << bench.error();
  chain::Watchdog dog(120, "read and save");
  LoginEraseLoad(bench, chain::SmallImage());
  ThreadInfo thread{};
  ASSERT_EQ(Dm().DmProgFlash(0, &thread), 0);
  ASSERT_EQ(chain::WaitForEnd(60000), 0);

  // Without an accepted password nothing is read.
  ReadRequest request{0x000000, 1296};
  EXPECT_EQ(Dm().DmReadFlash(&request, &thread), rc::kNoAccess);

  std::vector<uint8_t> secret{'k', 'e', 'r', 'v', 'o'};
  // The record points into secret, which therefore has to outlive the call.
  PasswordRecord password{static_cast<uint32_t>(secret.size()), secret.data()};
  ASSERT_EQ(Dm().DmSendPassword(&password), 0);
  ASSERT_EQ(Dm().DmReadFlash(&request, &thread), 0);
  ASSERT_EQ(chain::WaitForEnd(30000), 0);
  const std::vector<uint8_t> bank0 = bench.sim().BankContents(0);
  // The expected bytes come from the board's flash rather than the image, so places the image
  // leaves free are compared too.
  const std::vector<uint8_t> want(bank0.begin(), bank0.begin() + request.length);

  const std::string flat = (bench.dir() / "read.bin").string();
  // The second argument picks the format: 1 writes the bytes flat, 0 writes Intel-HEX. Both files
  // are saved from the one read above.
  ASSERT_EQ(Dm().DmSaveFile(flat.c_str(), 1, &thread), 0);
  ASSERT_EQ(chain::WaitForEnd(30000), 0);
  const std::string flat_text = ReadAll(flat);
  EXPECT_EQ(std::vector<uint8_t>(flat_text.begin(), flat_text.end()), want);

  const std::string saved_hex = (bench.dir() / "read_back.hex").string();
  ASSERT_EQ(Dm().DmSaveFile(saved_hex.c_str(), 0, &thread), 0);
  ASSERT_EQ(chain::WaitForEnd(30000), 0);
  std::string tail;
  const auto lines = HexLines(ReadAll(saved_hex), &tail);
  // 1296 bytes make 81 full lines. A length that is no multiple of 16 would leave a short last
  // record, which HexLines does not take.
  ASSERT_EQ(lines.size(), request.length / 16);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].first, 16 * i);
    EXPECT_TRUE(std::equal(lines[i].second.begin(), lines[i].second.end(), want.begin() + 16 * i)) << "line " << i;
  }
  // The end record starts with ":00", so HexLines leaves it in tail; nothing else may follow the
  // data.
  EXPECT_EQ(tail, ":00000001FF\n");
  Exit();
}

// Failures before the flash is touched are named to the caller.
struct EarlyFailure {
  const char* name;
  // 0 lets the loader answer normally; the row with -1 expects the login to time out.
  int ignore_bootstrap;  // 0x00 bytes the ROM loader leaves unanswered
  // The loader frame to be answered with an error; 0 injects none.
  int loader_error_frame;
  bool missing_hex;
  flashseq::FlashStep step;
  ReturnCode code;
};

// gtest finds this by argument type, so it must stay in the namespace of EarlyFailure; otherwise a
// failing case would print the struct's raw bytes.
void PrintTo(const EarlyFailure& f, std::ostream* os) { *os << f.name; }

class FlashChainFailure : public FlashChain, public ::testing::WithParamInterface<EarlyFailure> {};

TEST_P(FlashChainFailure, EndsAtTheStepWithItsCode) {
  const EarlyFailure& f = GetParam();
  ksim::SimOptions options;
  options.bootstrap.ignore_sync = f.ignore_bootstrap;
  if (f.loader_error_frame > 0) options.bootstrap.frame_errors[f.loader_error_frame] = 2;
  Bench bench(options);
  ASSERT_TRUE(bench.ok()) << bench.error();
  flashseq::FlashJob job = bench.Job(bench.dir() / "small.hex");
  if (!f.missing_hex) chain::WriteHex(chain::SmallImage(), job.hex_path);
  chain::Recorder rec;
  flashseq::FlashOutcome out;
  {
    // The inner block ends the watchdog with the sequence, so its 60 seconds do not run on into
    // the checks.
    chain::Watchdog dog(60, f.name);
    out = flashseq::RunFlashSequence(Dm(), job, rec);
  }
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.failed_step, f.step);
  EXPECT_EQ(out.code, f.code) << ReturnCodeName(out.code);
  // One failure gives one message, and it must carry the name of the code.
  ASSERT_EQ(rec.errors.size(), 1u);
  EXPECT_NE(rec.errors[0].find(ReturnCodeName(f.code)), std::string::npos);
  bench.sim().Stop();
  ExitRequest request{1, 0};
  // The result is left unchecked: the board is stopped by now, and in these cases the login failed
  // or was not reached.
  Dm().DmExitBurnsuite(&request);
}

// The last argument turns each row's name into the test name, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Named, FlashChainFailure,
    ::testing::Values(EarlyFailure{"silent_loader", -1, 0, false, flashseq::FlashStep::Login, ReturnCode::kTimeOut},
                      EarlyFailure{"loader_checksum_error", 0, 1, false, flashseq::FlashStep::Login, ReturnCode::kChecksumError},
                      EarlyFailure{"missing_hex", 0, 0, true, flashseq::FlashStep::CheckImage, ReturnCode::kLoadFileError}),
    [](const ::testing::TestParamInfo<EarlyFailure>& p) { return std::string(p.param.name); });

}  // namespace
