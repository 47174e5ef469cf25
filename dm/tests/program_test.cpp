// Cutting an image into program calls: chunks, joins, pages, progress, stop.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "dm/ops/program.h"
#include "iface/return_codes.h"

namespace {

// Runs dm::ProgramRecords and dm::ProgramFlat against a RecordingTarget in place of a device and
// checks the calls they make. Records() builds an image from addresses and lengths; the target
// stores each chunk and percentage, and can fail a chosen call or ask for a stop. Addresses from
// 0xC00000 on are sent as whole 128-byte pages, lower ones as chunks of at most 248 bytes.
struct Sent {
  uint32_t address;
  std::vector<uint8_t> data;
};

class RecordingTarget : public dm::ProgramTarget {
 public:
  int32_t Send(uint32_t address, const uint8_t* data, uint32_t length) override {
    sent.push_back({address, {data, data + length}});
    // The chunk is stored first, so fail_at counts from 1 and the failing call is itself in
    // `sent`.
    return static_cast<int>(sent.size()) == fail_at ? 0x30 : rc::kSuccessful;
  }
  // True asks for a stop. With quit_after_messages 2 the first two calls return false and the
  // third returns true.
  bool TakeMessage() override { return ++messages_taken > quit_after_messages; }
  void Progress(int32_t percent) override { progress.push_back(percent); }

  std::vector<Sent> sent;
  std::vector<int32_t> progress;
  // No count of calls equals -1, so by default nothing fails.
  int fail_at = -1;
  int messages_taken = 0;
  int quit_after_messages = 1 << 30;
};

struct Rec {
  uint32_t address;
  uint8_t length;
};

// The bytes of each record restart at 0x80, so a zero in a page can be told from data, and a
// byte's value gives its place in the record.
dm::Image Records(const std::vector<Rec>& recs) {
  dm::Image image;
  for (const Rec& r : recs) {
    // The current size of `bytes` is where this record's data will begin, so it has to be taken
    // before the bytes are appended.
    image.list.records.push_back({r.address, static_cast<uint32_t>(image.list.bytes.size()), r.length});
    for (uint8_t i = 0; i < r.length; ++i) image.list.bytes.push_back(static_cast<uint8_t>(0x80 + i));
  }
  image.record_count = static_cast<uint32_t>(recs.size());
  return image;
}

struct ChunkCase {
  const char* name;
  std::vector<Rec> records;
  uint32_t offset;
  std::vector<std::pair<uint32_t, uint32_t>> chunks;  // address, length
  std::vector<int32_t> progress;
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

class RecordChunks : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(RecordChunks, SendsChunksAndProgress) {
  const ChunkCase& c = GetParam();
  RecordingTarget target;
  ASSERT_EQ(dm::ProgramRecords(Records(c.records), c.offset, target), rc::kSuccessful);
  std::vector<std::pair<uint32_t, uint32_t>> chunks;
  // Compares addresses and lengths only; the page and stop tests check contents.
  for (const Sent& s : target.sent) chunks.emplace_back(s.address, static_cast<uint32_t>(s.data.size()));
  EXPECT_EQ(chunks, c.chunks);
  EXPECT_EQ(target.progress, c.progress);
}

std::vector<Rec> Contiguous(int n, uint32_t from) {
  std::vector<Rec> r;
  for (int i = 0; i < n; ++i) r.push_back({from + 16u * static_cast<uint32_t>(i), 16});
  return r;
}

// Progress is the share of records finished: 2 of 3 gives 66. Fifteen records of 16 bytes make
// 240, and a sixteenth would pass 248, so it starts a new chunk. A 255-byte record goes out as 248
// + 7 without progress in between, and its neighbour is not joined to the rest. Pages that no
// record touches, such as 0xC00080 in pages_fill_gaps, are not sent. The offset is added before
// the page rule applies: 0xBFF000 + 0x1000 lands on 0xC00000.
INSTANTIATE_TEST_SUITE_P(
    Program, RecordChunks,
    ::testing::Values(
        ChunkCase{"join_contiguous", {{0x100, 16}, {0x110, 16}, {0x200, 16}}, 0, {{0x100, 32}, {0x200, 16}}, {66, 100}},
        ChunkCase{"sixteen_records", Contiguous(16, 0), 0, {{0, 240}, {240, 16}}, {93, 100}},
        ChunkCase{"offset_moves_chunks", {{0x100, 16}, {0x110, 16}}, 0x1000, {{0x1100, 32}}, {100}},
        ChunkCase{"long_record_in_pieces", {{0x0, 255}, {0xFF, 1}}, 0, {{0x0, 248}, {0xF8, 7}, {0xFF, 1}}, {50, 100}},
        ChunkCase{"pages_fill_gaps", {{0xC00010, 16}, {0xC00100, 16}}, 0, {{0xC00000, 128}, {0xC00100, 128}}, {50, 100}},
        ChunkCase{"record_spans_two_pages", {{0xC00078, 16}}, 0, {{0xC00000, 128}, {0xC00080, 128}}, {100}},
        ChunkCase{"offset_reaches_page_boundary", {{0x100, 16}, {0xBFF000, 16}}, 0x1000,
                  {{0x1100, 16}, {0xC00000, 128}}, {50, 100}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Program, PageBytesAreZeroFilled) {
  RecordingTarget target;
  ASSERT_EQ(dm::ProgramRecords(Records({{0xC00010, 16}, {0xC00078, 16}}), 0, target), rc::kSuccessful);
  ASSERT_EQ(target.sent.size(), 2u);
  const std::vector<uint8_t>& first = target.sent[0].data;
  for (size_t i = 0; i < 128; ++i) {
    uint8_t expected = 0;
    if (i >= 0x10 && i < 0x20) expected = static_cast<uint8_t>(0x80 + i - 0x10);
    if (i >= 0x78) expected = static_cast<uint8_t>(0x80 + i - 0x78);
    EXPECT_EQ(first[i], expected) << i;
  }
  const std::vector<uint8_t>& second = target.sent[1].data;
  // The second record starts at 0x78, so its first 8 bytes end the first page and the rest, from
  // 0x88 on, open this one.
  for (size_t i = 0; i < 128; ++i) EXPECT_EQ(second[i], i < 8 ? 0x88 + i : 0) << i;
}

// 600 bytes split into 248 + 248 + 104. Progress here counts bytes: 248 of 600 gives 41, 496 gives
// 82. The default ProtectionCheck holds none of the chunks back.
TEST(Program, FlatImageInChunksOf248) {
  dm::Image image;
  image.flat.assign(600, 0xAB);
  image.flat_present = true;
  RecordingTarget target;
  ASSERT_EQ(dm::ProgramFlat(image, 0x1000, dm::ProtectionCheck{}, target), rc::kSuccessful);
  ASSERT_EQ(target.sent.size(), 3u);
  EXPECT_EQ(target.sent[0].address, 0x1000u);
  EXPECT_EQ(target.sent[1].address, 0x10F8u);
  EXPECT_EQ(target.sent[2].address, 0x11F0u);
  EXPECT_EQ(target.sent[2].data.size(), 104u);
  EXPECT_EQ(target.progress, (std::vector<int32_t>{41, 82, 100}));
}

// Uninterrupted, the 100 records would need 7 chunks of up to 15 records. A stop returns the
// success code, so the result alone does not show that the image is incomplete.
TEST(Program, StopEndsAfterTheCurrentChunkWithZero) {
  dm::Image image = Records(Contiguous(100, 0x1000));
  RecordingTarget target;
  target.quit_after_messages = 2;  // the message before the first chunk, then one after it
  EXPECT_EQ(dm::ProgramRecords(image, 0, target), rc::kSuccessful);
  EXPECT_EQ(target.sent.size(), 2u);
}

// The stop arrives after the first record has been placed in its page. That page is still sent,
// and the record at 0xC00400 is not.
TEST(Program, StopInPagesSendsTheCurrentPage) {
  RecordingTarget target;
  target.quit_after_messages = 2;  // before the list, at the start of the pages, then stop
  EXPECT_EQ(dm::ProgramRecords(Records({{0xC00000, 16}, {0xC00010, 16}, {0xC00400, 16}}), 0, target),
            rc::kSuccessful);
  ASSERT_EQ(target.sent.size(), 1u);
  EXPECT_EQ(target.sent[0].data[0x10], 0x00);  // the second record never came
  EXPECT_EQ(target.sent[0].data[0x0], 0x80);
}

// The gaps keep the three records in separate chunks, so the second call is the second record. Its
// code comes back unchanged and the third is not sent.
TEST(Program, FailingCallEndsTheRunWithItsCode) {
  RecordingTarget target;
  target.fail_at = 2;
  EXPECT_EQ(dm::ProgramRecords(Records({{0x0, 16}, {0x100, 16}, {0x200, 16}}), 0, target), 0x30);
  EXPECT_EQ(target.sent.size(), 2u);
}

}  // namespace
