// The HEX reader against hand-made files: addresses, checksums, record types
// and the malformed files that must end without an image.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "dm/hex/hex_reader.h"

namespace {

using dm::HexReadResult;

// Feeds HEX text from memory to dm::ReadHex and compares the records it leaves with a hand-written
// list. Read() wraps the text in a ByteInput, runs the reader and copies each record out as a
// Placed, so the tests can compare plain vectors. The parameter table covers results and
// placement. The two tests at the end pass a StopAfter hook instead of the default hooks to watch
// stopping and progress.
struct Placed {
  uint32_t address;
  std::vector<uint8_t> bytes;
  bool operator==(const Placed&) const = default;
};

struct ReadCase {
  const char* name;
  std::string text;
  // For results other than kOk the record list is empty: a file that fails late must not leave its
  // earlier records behind.
  HexReadResult result;
  std::vector<Placed> records;  // in list order
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// With no hooks given, a default HexReadHooks is used. The bytes have to be copied into `placed`
// here, because the RecordList that holds them ends with this function.
HexReadResult Read(const std::string& text, std::vector<Placed>* placed, dm::HexReadStats* stats,
                   dm::HexReadHooks* hooks = nullptr) {
  dm::ByteInput in(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  dm::HexReadHooks none;
  dm::RecordList list;
  const HexReadResult result = dm::ReadHex(in, hooks != nullptr ? *hooks : none, &list, stats);
  placed->clear();
  // A record holds no bytes itself; list.Data(r) finds them in the list, and r.length says how
  // many there are.
  for (const dm::HexRecord& r : list.records) placed->push_back({r.address, {list.Data(r), list.Data(r) + r.length}});
  return result;
}

// The end record: no data, type 01, checksum FF, since 01 + FF is 0 in the low byte. As a
// std::string it also lets the cases join literals with '+'.
const std::string kEnd = ":00000001FF\n";

class HexReadTable : public ::testing::TestWithParam<ReadCase> {};

// The statistics are checked against the expected records, so a failed read must report a size and
// a count of 0 as well.
TEST_P(HexReadTable, PlacesRecordsOrFails) {
  const ReadCase& c = GetParam();
  std::vector<Placed> placed;
  dm::HexReadStats stats;
  EXPECT_EQ(Read(c.text, &placed, &stats), c.result);
  EXPECT_EQ(placed, c.records);
  uint32_t size = 0;
  for (const Placed& p : c.records) size += static_cast<uint32_t>(p.bytes.size());
  EXPECT_EQ(stats.image_size, size);
  EXPECT_EQ(stats.record_count, c.records.size());
}

// Type 04 supplies the upper 16 address bits: 0001 and offset 0010 give 0x10010. Type 02 supplies
// a segment counted in 16-byte steps: 0x1234 * 16 + 5 = 0x12345. The later of the two replaces the
// base instead of adding to it. A checksum brings the sum of the record's bytes to 0 in the low
// byte: 01 + 55 + AA = 0x100. The case with a zero byte passes its length explicitly, because a
// string built from a plain literal would end at that byte. In the 4 GiB cases the base is
// 0xFFFF0000, so offset FFFF has room for one byte, not two.
INSTANTIATE_TEST_SUITE_P(
    Hex, HexReadTable,
    ::testing::Values(
        ReadCase{"linear_address", ":020000040001F9\n:020010001122BB\n" + kEnd, HexReadResult::kOk,
                 {{0x10010, {0x11, 0x22}}}},
        ReadCase{"segment_multiple_of_0x1000", ":020000022000DC\n:0100050033C7\n" + kEnd, HexReadResult::kOk,
                 {{0x20005, {0x33}}}},
        ReadCase{"segment_counts_in_full", ":020000021234B6\n:0100050033C7\n" + kEnd, HexReadResult::kOk,
                 {{0x12345, {0x33}}}},
        ReadCase{"linear_then_segment_replaces_base",
                 ":020000040001F9\n:020000021000EC\n:0100000044BB\n" + kEnd, HexReadResult::kOk, {{0x10000, {0x44}}}},
        ReadCase{"start_records_unchecked_and_ignored", ":0400000300001234FF\n:0400000500000000FF\n:0100000055AA\n" + kEnd,
                 HexReadResult::kOk, {{0x0, {0x55}}}},
        ReadCase{"junk_after_checksum_skipped",
                 "header text\r\n\n:0100000055AA trailing junk:010001006698\r\n \t\r\n:010002007786zz\n" + kEnd +
                     "after end ZZ",
                 HexReadResult::kOk, {{0x0, {0x55}}, {0x1, {0x66}}, {0x2, {0x77}}}},
        // A record whose ':' was lost must not vanish from the image.
        ReadCase{"line_without_colon_between_records", ":0100000055AA\n010001006698\n" + kEnd,
                 HexReadResult::kBadFormat, {}},
        ReadCase{"text_line_between_records", ":0100000055AA\nx:010001006698\n" + kEnd, HexReadResult::kBadFormat,
                 {}},
        ReadCase{"duplicates_kept_in_file_order", ":0100100011DE\n:0100100022CD\n" + kEnd, HexReadResult::kOk,
                 {{0x10, {0x11}}, {0x10, {0x22}}}},
        ReadCase{"descending_file_sorted", ":0100200022BD\n:0100100011DE\n:0100000000FF\n" + kEnd,
                 HexReadResult::kOk, {{0x0, {0x00}}, {0x10, {0x11}}, {0x20, {0x22}}}},
        ReadCase{"first_colon_after_zero_byte", std::string("abc\0:0100000055AA\n", 19) + kEnd, HexReadResult::kOk,
                 {{0x0, {0x55}}}},
        ReadCase{"data_checksum_wrong", ":0100000055AB\n" + kEnd, HexReadResult::kChecksumError, {}},
        ReadCase{"end_checksum_wrong", ":0100000055AA\n:00000001FE\n", HexReadResult::kChecksumError, {}},
        ReadCase{"linear_checksum_wrong", ":020000040001F8\n" + kEnd, HexReadResult::kChecksumError, {}},
        ReadCase{"type_above_5", ":0100000055AA\n:00000006FA\n" + kEnd, HexReadResult::kUnknownType, {}},
        ReadCase{"lower_case_digit", ":0100000055aa\n" + kEnd, HexReadResult::kBadFormat, {}},
        ReadCase{"blank_inside_record", ":01000000 55AA\n" + kEnd, HexReadResult::kBadFormat, {}},
        ReadCase{"ends_inside_record", ":10000000112233", HexReadResult::kBadFormat, {}},
        ReadCase{"ends_before_end_record", ":0100000055AA\n", HexReadResult::kBadFormat, {}},
        ReadCase{"no_record_at_line_start", "text :0100000055AA\n", HexReadResult::kBadFormat, {}},
        // Text before the first record is skipped, but a record inside it
        // would be lost with it: damage, not a hole in the image.
        ReadCase{"record_behind_text_before_first", "garbage:0100000055AA\n:010001006698\n" + kEnd,
                 HexReadResult::kBadFormat, {}},
        ReadCase{"record_behind_text_in_a_header_line", "; image\r\nxx :0100000055AA\r\n\r\n:010001006698\n" + kEnd,
                 HexReadResult::kBadFormat, {}},
        ReadCase{"lower_case_record_behind_text", "x:0100000055aa\n:010001006698\n" + kEnd, HexReadResult::kBadFormat,
                 {}},
        ReadCase{"colons_in_a_header_skipped", "Version: 1.2\r\nbuilt 12:30:00\r\nnote:0100000055AB\r\n:010001006698\n" + kEnd,
                 HexReadResult::kOk, {{0x1, {0x66}}}},
        ReadCase{"empty_input", "", HexReadResult::kBadFormat, {}},
        ReadCase{"data_beyond_4_GiB", ":02000004FFFFFC\n:02FFFF001122CD\n" + kEnd, HexReadResult::kBadFormat, {}},
        ReadCase{"data_up_to_4_GiB", ":02000004FFFFFC\n:01FFFF0011F0\n" + kEnd, HexReadResult::kOk,
                 {{0xFFFFFFFF, {0x11}}}}),
    [](const auto& p) { return std::string(p.param.name); });

// Serves both hook tests: it asks for a stop after a set number of queries and keeps the
// percentages reported. The reader queries it once per record, so the number given is the number
// of records let through.
class StopAfter : public dm::HexReadHooks {
 public:
  explicit StopAfter(int records) : left_(records) {}
  // The old value is compared, then lowered: starting at 2, the first two queries see 2 and 1 and
  // go on, the third sees 0 and stops.
  bool StopRequested() override { return left_-- <= 0; }
  void Progress(int32_t percent) override { progress.push_back(percent); }
  std::vector<int32_t> progress;

 private:
  int left_;
};

// Two good records have been read when the third query stops the run. They are dropped, so a
// caller cannot mistake part of an image for the whole.
TEST(HexRead, StopsBetweenRecordsWithoutImage) {
  StopAfter hooks(2);
  std::vector<Placed> placed;
  dm::HexReadStats stats;
  EXPECT_EQ(Read(":0100000055AA\n:010001006698\n:010002007786\n" + kEnd, &placed, &stats, &hooks),
            HexReadResult::kStopped);
  EXPECT_TRUE(placed.empty());
  EXPECT_EQ(stats.image_size, 0u);
}

// The text is 14 + 14 + 12 = 40 bytes long. Progress is reported once per record, the end record
// included, before the line break behind it is read: 13 of 40 bytes gives 32, and 39 of 40 gives
// 97. The last value therefore stays below 100.
TEST(HexRead, ProgressCountsBytesReadUpTo100) {
  // More queries than the text has records, so the hook does not stop this run.
  StopAfter hooks(1000);
  std::vector<Placed> placed;
  dm::HexReadStats stats;
  const std::string text = ":0100000055AA\n:010001006698\n" + kEnd;
  ASSERT_EQ(Read(text, &placed, &stats, &hooks), HexReadResult::kOk);
  // Must hold before the entries are indexed below.
  ASSERT_EQ(hooks.progress.size(), 3u);
  EXPECT_EQ(hooks.progress[0], static_cast<int32_t>(13 * 100 / text.size()));
  EXPECT_LT(hooks.progress[0], hooks.progress[1]);
  EXPECT_EQ(hooks.progress[2], static_cast<int32_t>((text.size() - 1) * 100 / text.size()));
}

}  // namespace
