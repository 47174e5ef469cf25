// The board's parts without a line: object files and the flash memory.
#include <gtest/gtest.h>

#include "sim/model/nor_flash.h"
#include "sim/model/object_records.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(ObjectRecords, BuiltFileLoadsBackWithItsRange) {
  // An odd start counts one byte less and the end is rounded up to even.
  const Bytes file = ksim::BuildObjectFile("T", {{0x1001, {1, 2, 3}}, {0x1200, Bytes(300, 7)}});
  std::string err;
  const auto img = ksim::LoadImage(file, &err);
  ASSERT_TRUE(img) << err;
  // 3 + 300 data bytes; the gap between the two segments adds nothing to the stream.
  EXPECT_EQ(img->stream.size(), 303u);
  EXPECT_EQ(img->range_start, 0x1001u);
  // The end is exclusive: the last byte lies at 0x132B and the range ends at 0x132C.
  EXPECT_EQ(img->range_end, 0x1200u + 300);
  EXPECT_EQ(ksim::ByteMap(*img).at(0x1003), 3);
}

struct BadFile {
  const char* name;
  Bytes bytes;
};

class ObjectRecordsBad : public ::testing::TestWithParam<BadFile> {};

// `err` starts empty, so any text in it must come from the loader.
TEST_P(ObjectRecordsBad, AreRefusedWithAReason) {
  std::string err;
  EXPECT_FALSE(ksim::LoadImage(GetParam().bytes, &err));
  EXPECT_FALSE(err.empty());
}

// LengthPastEnd, for one, announces 9 bytes with only five following. The lambda turns each name
// into the test's suffix, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ObjectRecordsBad,
    ::testing::Values(BadFile{"HeaderCutOff", {0xB9, 0x05}},
                      BadFile{"LengthPastEnd", {0xB9, 0x09, 0x00, 0, 0, 0, 0, 1}},
                      BadFile{"DataRecordTooShort", {0xB9, 0x02, 0x00, 0, 0, 0x8A, 0x02, 0x00, 0x00, 0x74}},
                      BadFile{"NoEndOfModule", {0xB9, 0x06, 0x00, 0, 0, 0, 0, 0x42, 0}},
                      BadFile{"NoData", {0x8A, 0x02, 0x00, 0x00, 0x74}}),
    [](const auto& p) { return std::string(p.param.name); });

// Gives each test a new flash with two banks: one of two 0x800 sectors without a page size set,
// and one written in 128-byte pages. Bank ends are inclusive.
class NorFlashTest : public ::testing::Test {
 protected:
  NorFlashTest() : flash_(Banks()) {}
  static std::vector<ksim::BankConfig> Banks() {
    ksim::BankConfig nor;
    nor.start = 0x0;
    nor.end = 0xFFF;
    nor.sectors = {{0x0, 0x800}, {0x800, 0x800}};
    ksim::BankConfig paged;
    paged.start = 0xC00000;
    paged.end = 0xC003FF;
    paged.page_size = 128;
    paged.sectors = {{0xC00000, 0x400}};
    return {nor, paged};
  }
  ksim::NorFlash flash_;
};

TEST_F(NorFlashTest, ProgrammingClearsBitsAndRecordsAttemptsToSetThem) {
  EXPECT_EQ(flash_.Program(0x10, Bytes{0xF0}), ksim::ProgramOutcome::kOk);
  // 0x3C asks for bits 0x0C, which 0xF0 already cleared. The write still takes effect as an AND,
  // 0xF0 & 0x3C = 0x30, and counts as one attempt.
  EXPECT_EQ(flash_.Program(0x10, Bytes{0x3C}), ksim::ProgramOutcome::kBitSetAttempt);
  EXPECT_EQ(flash_.Contents(0)[0x10], 0x30);
  EXPECT_EQ(flash_.BitSetAttempts(), 1u);
  // Erasing works on the whole sector that holds 0x10, hence the blank check over all 0x800 bytes.
  flash_.Erase(flash_.SectorsIn(0x10, 0x10).at(0));
  EXPECT_TRUE(flash_.IsBlank(0x0, 0x800));
}

// Two bytes at 0xFFE end exactly on the bank's last address, while at 0xFFF they cross it. In the
// paged bank, 0xC00010 has a full page's size but starts off a page boundary, and 0xC00100 is
// aligned but only half a page. 0xC00380 + 256 is two whole pages, so only running past 0xC003FF
// can refuse it.
TEST_F(NorFlashTest, WritesMustStayInOneBankAndPagesMustBeWhole) {
  struct Case {
    uint32_t address;
    size_t size;
    ksim::ProgramOutcome want;
  } cases[] = {
      {0xFFE, 2, ksim::ProgramOutcome::kOk},
      {0xFFF, 2, ksim::ProgramOutcome::kOutsideBanks},
      {0x5000, 1, ksim::ProgramOutcome::kOutsideBanks},
      {0xC00080, 128, ksim::ProgramOutcome::kOk},
      {0xC00000, 256, ksim::ProgramOutcome::kOk},
      {0xC00010, 128, ksim::ProgramOutcome::kNotWholePages},
      {0xC00100, 64, ksim::ProgramOutcome::kNotWholePages},
      {0xC00380, 256, ksim::ProgramOutcome::kOutsideBanks},
  };
  for (const Case& c : cases) {
    // A new flash per case keeps bits cleared by one write from affecting the next result.
    ksim::NorFlash fresh(Banks());
    EXPECT_EQ(fresh.Program(c.address, Bytes(c.size, 0x00)), c.want) << std::hex << c.address << "+" << c.size;
  }
}

}  // namespace
