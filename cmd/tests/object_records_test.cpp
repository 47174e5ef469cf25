// Object-record walks of the boot and flash files, and the loader frames.
#include <gtest/gtest.h>

#include "cmd/login/loader_frames.h"
#include "cmd/login/object_records.h"
#include "cmd_test_support.h"
#include "iface/return_codes.h"

using namespace hlvcmd;
using cmdtest::Concat;
using cmdtest::DataRec;
using cmdtest::EndRec;

namespace {

// Checks the object-record walks on images built in memory, and the loader frames and replies byte
// by byte. WalkModule hands each data record to a callback, WalkLoadFrames hands over runs of
// consecutive bytes, and ImageRange reduces an image to its low and end address. A callback result
// other than 0 ends the walk and becomes its result, while a damaged image gives the error code
// the caller passed in. Bytes supplies counting data that wraps after 255.
std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

// The name becomes part of the test's name, for which GoogleTest takes letters, digits and
// underscores only.
struct BadImage {
  const char* name;
  std::vector<uint8_t> image;
};

class BadImages : public ::testing::TestWithParam<BadImage> {};

// Every walk must stop inside the data and answer the file's error code.
TEST_P(BadImages, EndWithTheFileCodeInsideTheData) {
  const auto& image = GetParam().image;
  // Sums up what was handed over before the error was found. More than the image's size would mean
  // a record reached past its end.
  size_t visited = 0;
  EXPECT_EQ(WalkModule(image, rc::kLoadBootFileError, [&](const hlvcmd::DataRecord& r) {
              visited += r.size;
              return 0;
            }),
            rc::kLoadBootFileError);
  EXPECT_EQ(WalkLoadFrames(image, rc::kLoadFlashFileError, [](uint32_t, const uint8_t*, size_t) { return 0; }),
            rc::kLoadFlashFileError);
  uint32_t low = 0, end = 0;
  EXPECT_EQ(ImageRange(image, rc::kLoadFlashFileError, &low, &end), rc::kLoadFlashFileError);
  EXPECT_LE(visited, image.size());
}

// A record is a type byte, a length of two bytes with the low one first, and that many bytes.
// "length_past_end" claims 255 bytes where 2 follow, "end_record_cut" 2 where 1 follows, and
// "skipped_record_past_end" 16 where 3 follow: the length is checked for records that are passed
// over too.
INSTANTIATE_TEST_SUITE_P(
    ObjectRecords, BadImages,
    ::testing::Values(BadImage{"empty", {}}, BadImage{"header_cut", {0xB9, 0x09}},
                      BadImage{"no_end_record", DataRec(0x1000, Bytes(4))},
                      BadImage{"length_past_end", Concat({DataRec(0x1000, Bytes(4)), {0xB9, 0xFF, 0x00, 1, 2}})},
                      BadImage{"end_record_cut", Concat({DataRec(0x1000, Bytes(4)), {0x8A, 0x02, 0x00, 0x00}})},
                      BadImage{"data_record_too_short", {0xE9, 0x03, 0x00, 0x01, 0x00, 0x10, 0x8A, 0x00, 0x00}},
                      BadImage{"skipped_record_past_end", {0x02, 0x10, 0x00, 1, 2, 3}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ObjectRecords, BootWalkSkipsOtherRecordsAndStopsAfterTheEndRecord) {
  // The 0x02 record is passed over by its length, and a data record counts with type 0xE9 as with
  // the default type. The record at 0x40 lies behind the end record and must not reach the
  // callback.
  auto image = Concat({{0x02, 0x01, 0x00, 0x55}, DataRec(0x20, {1, 2}, 0xE9), DataRec(0x30, {3}), EndRec(),
                       DataRec(0x40, {9, 9})});
  std::vector<uint8_t> seen;
  ASSERT_EQ(WalkModule(image, rc::kLoadBootFileError,
                       [&](const hlvcmd::DataRecord& r) {
                         seen.insert(seen.end(), r.data, r.data + r.size);
                         return 0;
                       }),
            0);
  EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(ObjectRecords, LoadFramesHoldAtMost255ConsecutiveBytes) {
  // The first record is one byte too long for a frame, whose count is a single byte: 255 go at
  // 0x1000 and the last one at 0x10FF. It ends at 0x1100, so the gap up to 0x1200 starts a new
  // frame.
  auto image = Concat({DataRec(0x1000, Bytes(256)), DataRec(0x1200, Bytes(17)), EndRec()});
  std::vector<std::pair<uint32_t, size_t>> frames;
  ASSERT_EQ(WalkLoadFrames(image, rc::kLoadFlashFileError,
                           [&](uint32_t address, const uint8_t*, size_t count) {
                             frames.emplace_back(address, count);
                             return 0;
                           }),
            0);
  using F = std::pair<uint32_t, size_t>;
  EXPECT_EQ(frames, (std::vector<F>{F{0x1000, 255}, F{0x10FF, 1}, F{0x1200, 17}}));
}

TEST(ObjectRecords, LoadFramesJoinRecordsThatContinueEachOther) {
  // 0x100 + 3 is 0x103, just where the second record starts, so the two become one frame of 5
  // bytes.
  auto image = Concat({DataRec(0x100, Bytes(3)), DataRec(0x103, Bytes(2)), EndRec()});
  std::vector<size_t> counts;
  WalkLoadFrames(image, 178, [&](uint32_t, const uint8_t*, size_t n) {
    counts.push_back(n);
    return 0;
  });
  EXPECT_EQ(counts, (std::vector<size_t>{5}));
}

TEST(ObjectRecords, ASendFailureEndsTheWalkWithItsCode) {
  // The gap between the records makes two frames, so a walk that went on after the failure would
  // count 2.
  auto image = Concat({DataRec(0x100, Bytes(3)), DataRec(0x200, Bytes(2)), EndRec()});
  int frames = 0;
  EXPECT_EQ(WalkLoadFrames(image, 178,
                           [&](uint32_t, const uint8_t*, size_t) {
                             ++frames;
                             return rc::kNetworkSendFailed;
                           }),
            rc::kNetworkSendFailed);
  EXPECT_EQ(frames, 1);
}

TEST(ObjectRecords, ImageRangeRoundsAnOddEndUp) {
  struct Case {
    std::vector<uint8_t> image;
    // `end` is the address after the last byte, made even: one byte at 0x10 gives 0x11 and so
    // 0x12, while three bytes from 0x1001 give 0x1004 as it stands. Records may come in any order,
    // as the second image shows. In the third the 0xFF record ends the walk without an error, so
    // 0x5000 does not count.
    uint32_t low, end;
  } cases[] = {
      {Concat({DataRec(0x1001, {1, 2, 3}), EndRec()}), 0x1001, 0x1004},  // a + 2, rounded up
      {Concat({DataRec(0x2000, Bytes(16)), DataRec(0x1000, Bytes(3)), EndRec()}), 0x1000, 0x2010},
      {Concat({DataRec(0x10, {1}), {0xFF, 0x00, 0x00}, DataRec(0x5000, {1})}), 0x10, 0x12},
  };
  for (const auto& c : cases) {
    uint32_t low = 0, end = 0;
    ASSERT_EQ(ImageRange(c.image, 178, &low, &end), 0);
    EXPECT_EQ(low, c.low);
    EXPECT_EQ(end, c.end);
  }
}

TEST(LoaderFrames, EveryFrameAddsUpToZero) {
  // Adds in 8 bits, so the sum wraps at 256. The last byte of a frame is chosen to bring it to 0.
  auto sum = [](const std::vector<uint8_t>& f) {
    uint8_t s = 0;
    for (uint8_t b : f) s = static_cast<uint8_t>(s + b);
    return s;
  };
  auto data = Bytes(255, 7);
  auto load = LoadFrame(0x123456, data.data(), data.size());
  // Six bytes around the data: the command, three of address with the high one first, the count
  // and the check byte.
  EXPECT_EQ(load.size(), 255u + 6);
  EXPECT_EQ((std::vector<uint8_t>(load.begin(), load.begin() + 5)),
            (std::vector<uint8_t>{0x01, 0x12, 0x34, 0x56, 0xFF}));
  EXPECT_EQ(sum(load), 0);
  auto range = RangeFrame(0x010203, 0x0A0B);
  // range[6] is compared with itself here, which leaves the check byte to the sum below. The six
  // bytes before it add up to 0x2B, so it is 0xD5.
  EXPECT_EQ(range, (std::vector<uint8_t>{0x10, 0x01, 0x02, 0x03, 0x0A, 0x0B, range[6]}));
  EXPECT_EQ(sum(range), 0);
  auto start = StartFrame(0x010203, range);
  ASSERT_EQ(start.size(), 8u);
  EXPECT_EQ(start[4], 0x07);
  // The start frame carries the last two bytes of the range frame, 0x0B and its check byte 0xD5,
  // so the range frame has to be built first.
  EXPECT_EQ(start[5], range[5]);
  EXPECT_EQ(start[6], range[6]);
  EXPECT_EQ(sum(start), 0);
}

TEST(LoaderFrames, RepliesGiveTheirCodes) {
  struct Case {
    const char* name;
    // In "data" 0x02 is followed by the count 2, the two bytes and a check byte: 0x02 + 0x02 +
    // 0x11 + 0x22 is 0x37, so the check byte is 0xC9. "data_bad_check" adds up to 0x14 instead of
    // 0 and is refused.
    std::vector<uint8_t> input;
    int32_t code;
    // What reply[0] holds afterwards. The buffer starts as zeros, so 0 means that nothing was
    // stored.
    uint8_t first_byte;
  } cases[] = {
      {"ack", {0x06}, 0, 0x06},
      {"data", {0x02, 0x02, 0x11, 0x22, static_cast<uint8_t>(0u - 0x02 - 0x02 - 0x11 - 0x22)}, 0, 0x11},
      {"data_bad_check", {0x02, 0x01, 0x11, 0x00}, rc::kLoadFlashFileError, 0},
      {"error_1", {0x15, 0x00, 0x01}, rc::kUnknownCommand, 0},
      {"error_2", {0x15, 0x00, 0x02}, rc::kChecksumError, 0},
      {"error_3", {0x15, 0x00, 0x03}, rc::kNoRamAtAddress, 0},
      {"error_other_as_data", {0x15, 0x01, 0x09, 0x33, static_cast<uint8_t>(0u - 0x15 - 0x01 - 0x09 - 0x33)}, 0, 0x33},
      {"unknown", {0x42}, 255, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new port for each case, so that bytes one reply left unread cannot be taken for the next.
    plat::FakeSerialPort port;
    ASSERT_TRUE(port.Open("COM1").ok());
    port.PushInput(c.input);
    uint8_t reply[4] = {};
    EXPECT_EQ(ReadLoaderReply(port, reply, sizeof reply), c.code);
    EXPECT_EQ(reply[0], c.first_byte);
  }
}

}  // namespace
