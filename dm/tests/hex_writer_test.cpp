// The HEX writer: line layout, the end line, short last lines, 64 KB
// boundaries, and that what it writes reads back at the same addresses.
#include <gtest/gtest.h>

#include <ostream>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dm/hex/hex_reader.h"
#include "dm/hex/hex_writer.h"

namespace {

// Collects what dm::WriteHex produces in a string and checks it in two ways. The table compares
// the exact text for small images, line ends and checksums included; the random test sends larger
// images back through dm::ReadHex and compares the bytes. Write() is the common path for runs that
// should succeed, while the stop test drives StringOutput itself.
class StringOutput : public dm::HexOutput {
 public:
  bool Write(const std::string& text) override {
    out += text;
    return true;
  }
  // The writer asks before each group, so the count of queries stands for groups: with stop_after
  // 2 the third query stops it.
  bool StopRequested() override { return groups_written_++ >= stop_after; }
  std::string out;
  int stop_after = 1 << 30;

 private:
  int groups_written_ = 0;
};

// Each byte tells its position, wrapping to 0 after 255, so a shifted or repeated line shows up in
// the text.
std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
  return v;
}

// EXPECT_EQ and not ASSERT_EQ, because the ASSERT macros return without a value and need a void
// function.
std::string Write(const std::vector<uint8_t>& data, uint32_t start) {
  StringOutput out;
  EXPECT_EQ(dm::WriteHex(data.data(), static_cast<uint32_t>(data.size()), start, out), dm::HexWriteResult::kOk);
  return out.out;
}

struct WriteCase {
  const char* name;
  size_t length;
  uint32_t start;
  std::string expected;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class HexWriteTable : public ::testing::TestWithParam<WriteCase> {};

TEST_P(HexWriteTable, WritesLines) {
  EXPECT_EQ(Write(Counting(GetParam().length), GetParam().start), GetParam().expected);
}

// An address line appears only when the upper 16 bits differ from 0 or change: 0x12340 needs one,
// 0x0 does not. A line may not cross 64 KB, so 16 bytes at 0xFFF8 split into 8 bytes, a new
// address line and 8 bytes at offset 0. The end line closes with a bare "\n", the others with
// "\r\n".
INSTANTIATE_TEST_SUITE_P(
    Hex, HexWriteTable,
    ::testing::Values(
        // The upper address bits come first, then lines at 2340 and 2350.
        WriteCase{"two_lines_above_64k", 32, 0x12340,
                  ":020000040001F9\r\n"
                  ":10234000000102030405060708090A0B0C0D0E0F15\r\n"
                  ":10235000101112131415161718191A1B1C1D1E1F05\r\n"
                  ":00000001FF\n"},
        WriteCase{"short_last_line", 20, 0x0,
                  ":10000000000102030405060708090A0B0C0D0E0F78\r\n"
                  ":0400100010111213A6\r\n"
                  ":00000001FF\n"},
        WriteCase{"crossing_64k", 16, 0xFFF8,
                  ":08FFF8000001020304050607E5\r\n"
                  ":020000040001F9\r\n"
                  ":0800000008090A0B0C0D0E0F9C\r\n"
                  ":00000001FF\n"},
        WriteCase{"empty_image", 0, 0x1000, ":00000001FF\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// A group of 128 bytes makes 8 lines of 16, so two groups leave 16 line breaks; a stopped run adds
// no end line.
TEST(HexWrite, StopKeepsGroupsWrittenSoFar) {
  const std::vector<uint8_t> data = Counting(1000);
  StringOutput out;
  out.stop_after = 2;
  EXPECT_EQ(dm::WriteHex(data.data(), 1000, 0, out), dm::HexWriteResult::kStopped);
  EXPECT_EQ(std::count(out.out.begin(), out.out.end(), '\n'), 16);  // two groups of 128 bytes
}

TEST(HexWrite, RandomImagesReadBackAtTheirAddresses) {
  // The fixed seed gives the same images on each run, so a failure can be repeated.
  std::mt19937 rng(2026);
  for (int round = 0; round < 20; ++round) {
    std::vector<uint8_t> data(std::uniform_int_distribution<size_t>(1, 300000)(rng));
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    const uint32_t start = std::uniform_int_distribution<uint32_t>(0, 0x1000000)(rng);
    const std::string text = Write(data, start);
    dm::ByteInput in(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    dm::HexReadHooks hooks;
    dm::RecordList list;
    dm::HexReadStats stats;
    ASSERT_EQ(dm::ReadHex(in, hooks, &list, &stats), dm::HexReadResult::kOk);
    ASSERT_EQ(stats.image_size, data.size());
    for (const dm::HexRecord& r : list.records) {
      // Must come before the next check: an address below start would wrap in the unsigned
      // subtraction.
      ASSERT_GE(r.address, start);
      ASSERT_LE(r.address - start + r.length, data.size());
      ASSERT_EQ(std::memcmp(list.Data(r), data.data() + (r.address - start), r.length), 0) << std::hex << r.address;
    }
  }
}

}  // namespace
