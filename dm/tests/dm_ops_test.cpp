// Loading, saving, programming, reading and erasing through HLVDm's exports
// with the fake command library.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <atomic>
#include <cstdio>
#include <thread>

#include "dm_library.h"
#include "platform/message_queue.h"
#include "platform/ticks.h"

namespace dmtest {
namespace {

// Drives HLVDm from a file load to programming, saving or erasing and compares the results with
// what the fake command library recorded. Loading, programming and saving run on a worker: the
// call itself reports the start, and WaitForWorker gives the outcome, so a load must have ended
// before its image is used. That image is state inside HLVDm, and several tests turn on what is
// left of it after a failure, a stop or a refused read.
const std::string kEnd = ":00000001FF\n";
// Records at 0x100, 0x110 and 0x200, 16 bytes each (0x00..0x0F, 0x10..0x1F, 0x20..0x2F).
const std::string kThreeRecords =
    ":10010000000102030405060708090A0B0C0D0E0F77\n"
    ":10011000101112131415161718191A1B1C1D1E1F67\n"
    ":10020000202122232425262728292A2B2C2D2E2F76\n" + kEnd;

// The record starts zeroed and the return code is ignored, so a call that fills in nothing reads
// as size 0. The sector list belongs to the caller and goes back through FreeMemory.
uint32_t ImageSize(const DmApi& api) {
  HexFileInfo info{};
  api.GetHexFileInfo(0, &info);
  if (info.sector_count > 0 || info.sectors != nullptr) api.FreeMemory(info.sectors);
  return info.image_size;
}

TEST_F(DmFixture, HexImageProgramsJoinedChunksThenStatusByteOnce) {
  SetUpLibrary();
  LoginWith();
  dir_.Write("image.hex", kThreeRecords);
  ASSERT_EQ(Load(dir_.File("image.hex"), 0), rc::kSuccessful);
  ThreadInfo thread{};
  ASSERT_EQ(api.ProgFlash(0, &thread), rc::kSuccessful);
  EXPECT_NE(+thread.thread_id, 0u);
  ASSERT_EQ(WaitForWorker(), rc::kSuccessful);
  // The records at 0x100 and 0x110 touch and go out as one 32-byte chunk; the gap before 0x200
  // starts a second one.
  ASSERT_EQ(fake->chunk_count(), 2);
  EXPECT_EQ(fake->chunk_address(0), 0x100u);
  ASSERT_EQ(fake->chunk_length(0), 32u);
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(fake->chunk_data(0)[i], i);
  EXPECT_EQ(fake->chunk_address(1), 0x200u);
  EXPECT_EQ(fake->chunk_data(1)[15], 0x2F);
  EXPECT_EQ(api.GetProgress(), 100);
  EXPECT_EQ(CountCalls("CmmProgStatusByte"), 1);
}

TEST_F(DmFixture, FlatImageProgramsIn248ByteChunksWithoutStatusByte) {
  SetUpLibrary();
  LoginWith();
  dir_.Write("image.bin", std::string(600, '\x5A'));
  ASSERT_EQ(Load(dir_.File("image.bin"), 1), rc::kSuccessful);
  EXPECT_EQ(ImageSize(api), 600u);
  ThreadInfo thread{};
  ASSERT_EQ(api.ProgFlash(0x1000, &thread), rc::kSuccessful);
  ASSERT_EQ(WaitForWorker(), rc::kSuccessful);
  // 600 bytes split into 248 + 248 + 104, and each address moves on by 0xF8. Comparing the whole
  // log also proves that no status byte call was made.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"CmmLogin " + ini_, "CmmProgFlash 0x1000 248",
                                               "CmmProgFlash 0x10f8 248", "CmmProgFlash 0x11f0 104"}));
}

TEST_F(DmFixture, StopDuringProgrammingEndsWithZero) {
  SetUpLibrary();
  LoginWith();
  // 200 full chunks, more than the loop below can let through, so a stop that works always leaves
  // some unprogrammed.
  dir_.Write("image.bin", std::string(248 * 200, '\x11'));
  ASSERT_EQ(Load(dir_.File("image.bin"), 1), rc::kSuccessful);
  // Chunk 0 passes and the worker blocks inside chunk 1, which gives the test a known point at
  // which programming is still running.
  fake->hold_prog_flash(1);
  ThreadInfo thread{};
  ASSERT_EQ(api.ProgFlash(0, &thread), rc::kSuccessful);
  fake->wait_until_held();
  EXPECT_EQ(api.GetCurrentThreadStatus(), rc::kThreadRunning);
  std::atomic<int32_t> stop_result{-1};
  // The stop request waits for the worker, and the worker is stuck in the fake, so the request
  // needs a thread of its own while this one hands out permits.
  std::thread stopper([&] { stop_result = api.StopCurrentThread(); });
  // Let one held call through at a time until the stop has been seen.
  for (int i = 0; i < 150 && stop_result == -1; ++i) {
    fake->permit_prog_flash(1);
    plat::Sleep(20);
  }
  // Frees the worker even if the loop ran out, so that the join below cannot hang on a held call.
  fake->release_all();
  stopper.join();
  EXPECT_EQ(stop_result, rc::kSuccessful);
  EXPECT_EQ(api.GetCurrentThreadStatus(), rc::kSuccessful);
  EXPECT_LT(fake->chunk_count(), 200);
}

TEST_F(DmFixture, StopDuringHexLoadLeavesNoImage) {
  SetUpLibrary();
  std::string text;
  char line[64];
  for (uint32_t a = 0; a < 0x10000; a += 16) {  // 64 KB of records, repeated below
    // Sum of the length, both address bytes and type 0; the data bytes are zero and add nothing.
    // At 0x0100 the sum is 0x11 and the checksum 0xEF. At 0x00F0 the sum is 0x100, and the outer
    // mask turns the result 0x100 into 00.
    uint32_t sum = 0x10 + (a >> 8) + (a & 0xFF);
    std::snprintf(line, sizeof line, ":10%04X00%s%02X\n", a, std::string(32, '0').c_str(), (0x100 - (sum & 0xFF)) & 0xFF);
    text += line;
  }
  std::string big;
  for (int i = 0; i < 100; ++i) big += text;  // 4.4 MiB, about 400,000 records
  dir_.Write("big.hex", big + kEnd);
  ThreadInfo thread{};
  ASSERT_EQ(api.LoadFile(dir_.File("big.hex").c_str(), 0, &thread), rc::kSuccessful);
  const int32_t stopped = api.StopCurrentThread();
  // The load races with the stop request. If it wins there is nothing left to stop, and the test
  // is skipped because it could prove nothing.
  if (stopped == rc::kFailed) GTEST_SKIP() << "the load ended before the stop request";
  EXPECT_EQ(stopped, rc::kSuccessful);
  // A stopped load ends as failed, unlike stopped programming, which ends with 0.
  EXPECT_EQ(api.GetCurrentThreadStatus(), rc::kFailed);
  EXPECT_EQ(ImageSize(api), 0u);
}

struct LoadCase {
  const char* name;
  std::string content;  // or "<missing>", "<fifo>", "<directory>"
  int32_t code;
  bool notice;          // the 0x22 message reaches the calling thread
  uint32_t image_size;  // afterwards; a good 16-byte image was loaded before
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LoadCase; without it a failing case would be printed as raw bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadFailures : public DmFixture, public ::testing::WithParamInterface<LoadCase> {};

// Loads a good image first, so that each case shows whether the failure keeps or drops it. A file
// that cannot be opened or is empty leaves the 16 bytes in place; an error found while parsing
// leaves no image.
TEST_P(LoadFailures, EndWithCodeAndImage) {
  const LoadCase& c = GetParam();
  SetUpLibrary();
  // The notice goes to the thread that called LoadFile, so its queue has to exist before the load
  // starts.
  plat::CreateMessageQueue();
  dir_.Write("good.hex", ":10010000000102030405060708090A0B0C0D0E0F77\n" + kEnd);
  ASSERT_EQ(Load(dir_.File("good.hex"), 0), rc::kSuccessful);
  // Not a regular file: a FIFO without a writer would block a plain open().
  if (c.content == "<fifo>")
    ASSERT_EQ(::mkfifo(dir_.File("bad.hex").c_str(), 0600), 0);
  else if (c.content == "<directory>")
    fs::create_directory(dir_.File("bad.hex"));
  else if (c.content != "<missing>")
    dir_.Write("bad.hex", c.content);
  EXPECT_EQ(Load(dir_.File("bad.hex"), 0), c.code);
  EXPECT_EQ(ImageSize(api), c.image_size);
  plat::Message message;
  bool noticed = false;
  // Reads the queue until it is empty, removing each message, so other messages neither hide the
  // notice nor count as one.
  while (plat::PeekMessage(&message, true))
    noticed |= message.message == 0x22 && message.wparam == static_cast<uintptr_t>(rc::kInvalidFileFormat);
  EXPECT_EQ(noticed, c.notice);
  plat::DestroyMessageQueue();
}

// Each malformed file has one fault. In "checksum", 01 + 55 needs AA but the line ends in AB. In
// "unknown_type" the sum 06 + FA is right, so only the type can be refused. "truncated" announces
// 16 data bytes and stops after three.
INSTANTIATE_TEST_SUITE_P(
    Dm, LoadFailures,
    ::testing::Values(LoadCase{"missing_file", "<missing>", rc::kLoadFileError, false, 16},
                      LoadCase{"empty_file", "", rc::kLoadFileError, false, 16},
                      LoadCase{"fifo", "<fifo>", rc::kLoadFileError, false, 16},
                      LoadCase{"directory", "<directory>", rc::kLoadFileError, false, 16},
                      LoadCase{"line_without_colon", ":0100000055AA\n010001006698\n" + kEnd, rc::kInvalidFileFormat,
                               true, 0},
                      LoadCase{"checksum", ":0100000055AB\n" + kEnd, rc::kChecksumError, false, 0},
                      LoadCase{"unknown_type", ":00000006FA\n" + kEnd, rc::kInvalidFileFormat, true, 0},
                      LoadCase{"truncated", ":10000000000102", rc::kInvalidFileFormat, true, 0},
                      LoadCase{"no_end_record", ":0100000055AA\n", rc::kInvalidFileFormat, true, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// A refused read is not forwarded, yet it still costs the loaded image: programming starts, and
// its worker then finds nothing to program.
TEST_F(DmFixture, ReadWithoutPasswordLeavesNoImage) {
  SetUpLibrary();
  LoginWith();
  dir_.Write("image.hex", kThreeRecords);
  ASSERT_EQ(Load(dir_.File("image.hex"), 0), rc::kSuccessful);
  ReadRequest request{0x1000, 16};
  ThreadInfo thread{};
  EXPECT_EQ(api.ReadFlash(&request, &thread), rc::kNoAccess);
  EXPECT_EQ(CountCalls("CmmReadFlash"), 0);
  ASSERT_EQ(api.ProgFlash(0, &thread), rc::kSuccessful);
  EXPECT_EQ(WaitForWorker(), rc::kFileNotFound);
}

TEST_F(DmFixture, ReadImageSavesAsHexAndFlat) {
  SetUpLibrary();
  LoginWith();
  ThreadInfo thread{};
  // Saving without an image starts normally and fails in the worker, before an output file is
  // created.
  EXPECT_EQ(api.SaveFile(dir_.File("none.hex").c_str(), 0, &thread), rc::kSuccessful);
  EXPECT_EQ(WaitForWorker(), rc::kFileNotFound);
  EXPECT_FALSE(fs::exists(dir_.File("none.hex")));

  uint8_t secret[2] = {1, 2};
  PasswordRecord password{2, secret};
  // An accepted password is what opens ReadFlash; the same request without one is answered with
  // kNoAccess.
  ASSERT_EQ(api.SendPassword(&password), rc::kSuccessful);
  ReadRequest request{0x12340, 32};
  ASSERT_EQ(api.ReadFlash(&request, &thread), rc::kSuccessful);
  fake->set_result("CmmGetCurrentThreadStatus", rc::kSuccessful);
  EXPECT_EQ(api.GetCurrentThreadStatus(), rc::kSuccessful);  // routed to the command library

  ASSERT_EQ(api.SaveFile(dir_.File("read.hex").c_str(), 0, &thread), rc::kSuccessful);
  ASSERT_EQ(WaitForWorker(), rc::kSuccessful);
  EXPECT_EQ(api.GetProgress(), 100);
  // The fake reads byte i as i ^ 0x5A.
  EXPECT_EQ(ReadFileText(dir_.File("read.hex")),
            ":020000040001F9\r\n"
            ":102340005A5B58595E5F5C5D525350515657545515\r\n"
            ":102350004A4B48494E4F4C4D424340414647444505\r\n" + kEnd);
  ASSERT_EQ(api.SaveFile(dir_.File("read.bin").c_str(), 1, &thread), rc::kSuccessful);
  ASSERT_EQ(WaitForWorker(), rc::kSuccessful);
  EXPECT_EQ(ReadFileText(dir_.File("read.bin")).size(), 32u);

  // A later failing password check clears the permission again.
  fake->set_result("CmmSendPassword", rc::kInvalidPassword);
  EXPECT_EQ(api.SendPassword(&password), rc::kInvalidPassword);
  EXPECT_EQ(api.ReadFlash(&request, &thread), rc::kNoAccess);
}

// An image that came from a hex file is held as records, not as one flat block as after a read;
// saving it writes no data lines, and the worker still reports success.
TEST_F(DmFixture, RecordListSavesAsEndLineOnly) {
  SetUpLibrary();
  dir_.Write("image.hex", kThreeRecords);
  ASSERT_EQ(Load(dir_.File("image.hex"), 0), rc::kSuccessful);
  ThreadInfo thread{};
  ASSERT_EQ(api.SaveFile(dir_.File("out.hex").c_str(), 0, &thread), rc::kSuccessful);
  ASSERT_EQ(WaitForWorker(), rc::kSuccessful);
  EXPECT_EQ(ReadFileText(dir_.File("out.hex")), kEnd);
}

TEST_F(DmFixture, EraseRangeTouchingProtectedAreaIsRefused) {
  SetUpLibrary();
  LoginWith("NumberOfProtectedAreas=1\n[Protected Area 1]\nStartAddress=0x8000\nEndAddress=0x9FFF\n");
  // The end of a range is inclusive: 0x8000 is the first protected byte, so this range overlaps by
  // one byte, while the next one stops just short of it.
  EraseRange touching{0x7000, 0x8000, 0};
  EraseRange below{0x7000, 0x7FFF, 0};
  EraseResult result{};
  ThreadInfo thread{};
  EXPECT_EQ(api.EraseSectors(&touching, &result, &thread), rc::kSoftwareProtected);
  EXPECT_EQ(api.EraseBlocks(&below, &result, &thread), rc::kSuccessful);
  EXPECT_EQ(api.EnableProtectedAreas(1), rc::kSuccessful);
  EXPECT_EQ(api.EraseSectors(&touching, &result, &thread), rc::kSuccessful);
  // Counts the block erase, which is forwarded as a sector erase, and the touching range once
  // EnableProtectedAreas(1) has lifted the check. The refused call never reached the fake.
  EXPECT_EQ(CountCalls("CmmEraseSectors"), 2);
  EXPECT_EQ(CountCalls("CmmEraseBlocks"), 0);
}

TEST_F(DmFixture, HexFileInfoListsTouchedSectors) {
  SetUpLibrary();
  HexFileInfo info{};
  dir_.Write("image.hex", kThreeRecords);
  ASSERT_EQ(Load(dir_.File("image.hex"), 0), rc::kSuccessful);
  // Before a login there is no layout: the entries are the image's own runs.
  ASSERT_EQ(api.GetHexFileInfo(0x10, &info), rc::kSuccessful);
  EXPECT_EQ(+info.image_size, 48u);
  ASSERT_EQ(+info.sector_count, 2u);
  EXPECT_EQ(+info.sectors[0].first, 0x110u);
  EXPECT_EQ(+info.sectors[0].last, 0x12Fu);
  EXPECT_EQ(+info.sectors[0].size, 0x20u);
  EXPECT_EQ(+info.sectors[1].first, 0x210u);
  EXPECT_EQ(+info.sectors[1].last, 0x21Fu);
  EXPECT_EQ(api.FreeMemory(info.sectors), rc::kSuccessful);

  const uint16_t ids[4] = {0x0001, 0x00D6, 0x6006, 0x0013};
  WriteFlashLibrary(ids,
                    "[General]\nNumberOfBlocks=2\nFlashID=7\nFlashSize=0x20000\n"
                    "[Block 1]\nOffset=0\nSectorSize=0x100\nNumberOfSectors=4\n"
                    "[Block 2]\nOffset=0x400\nSectorSize=0x1000\nNumberOfSectors=16\n");
  // FlashMode=1 keeps the sector sizes as written: block 1 covers 0..0x3FF and block 2 starts at
  // 0x400. The image loaded earlier survives this login.
  LoginWith("[FlashConfig]\nFlashStart=0\nFlashEnd=0x10000\nFlashMode=1\n");
  const SectorInfos sectors = SelectFlashLibrary(ids);
  EXPECT_EQ(+sectors.block_count, 2);
  EXPECT_EQ(+sectors.blocks[1].start, 0x400u);
  EXPECT_EQ(api.FreeMemory(sectors.blocks), rc::kSuccessful);

  // Records at 0x100..0x11F and 0x200..0x20F; offset 0x200 puts the first in sector 3 of block 1, the second in block 2.
  ASSERT_EQ(api.GetHexFileInfo(0x200, &info), rc::kSuccessful);
  ASSERT_EQ(+info.sector_count, 2u);
  // With a layout, whole sectors are listed instead of runs: data at 0x300..0x31F reports
  // 0x300..0x3FF, and data at 0x400 reports a sector of 0x1000 bytes.
  EXPECT_EQ(+info.sectors[0].first, 0x300u);
  EXPECT_EQ(+info.sectors[0].last, 0x3FFu);
  EXPECT_EQ(+info.sectors[1].first, 0x400u);
  EXPECT_EQ(+info.sectors[1].size, 0x1000u);
  EXPECT_EQ(api.FreeMemory(info.sectors), rc::kSuccessful);
}

struct RunCase {
  const char* name;
  std::string hex;
  int32_t code;
  std::vector<std::pair<uint32_t, uint32_t>> runs;  // first, last
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class ImageRunsBeforeLogin : public DmFixture, public ::testing::WithParamInterface<RunCase> {};

// Conflicting records do not fail the load; they come to light when GetHexFileInfo joins the
// records into runs, so the code is checked there.
TEST_P(ImageRunsBeforeLogin, JoinRecordsAndRefuseConflicts) {
  const RunCase& c = GetParam();
  SetUpLibrary();
  dir_.Write("image.hex", c.hex + kEnd);
  ASSERT_EQ(Load(dir_.File("image.hex"), 0), rc::kSuccessful);
  HexFileInfo info{};
  EXPECT_EQ(api.GetHexFileInfo(0, &info), c.code);
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  for (uint32_t i = 0; i < info.sector_count; ++i) runs.emplace_back(info.sectors[i].first, info.sectors[i].last);
  EXPECT_EQ(runs, c.runs);
  if (info.sectors != nullptr) {
    EXPECT_EQ(api.FreeMemory(info.sectors), rc::kSuccessful);
  }
}

// 0x10: 11 22 33 44; the variants overlap it at 0x12.
const std::string kFourAt10 = ":040010001122334442\n";

// The base record covers 0x10..0x13. A byte at 0x14 extends the run, and one at 0x20 opens
// another. Rewriting 0x12 with 33 44 repeats the same bytes and is accepted, whereas 33 45
// disagrees at 0x13 and is refused.
INSTANTIATE_TEST_SUITE_P(
    Dm, ImageRunsBeforeLogin,
    ::testing::Values(
        RunCase{"adjacent_records_join", kFourAt10 + ":010014005596\n", rc::kSuccessful, {{0x10, 0x14}}},
        RunCase{"overlap_with_equal_bytes", kFourAt10 + ":02001200334475\n", rc::kSuccessful, {{0x10, 0x13}}},
        RunCase{"overlap_with_other_bytes", kFourAt10 + ":02001200334574\n", rc::kInvalidFileFormat, {}},
        RunCase{"same_address_other_byte", ":0100100011DE\n:0100100022CD\n", rc::kInvalidFileFormat, {}},
        RunCase{"gap_makes_two_runs", kFourAt10 + ":01002000558A\n", rc::kSuccessful, {{0x10, 0x13}, {0x20, 0x20}}},
        RunCase{"no_data", "", rc::kSuccessful, {}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace dmtest
