/*
 * Checks reading version records from program files, using small ELF images built in memory. A
 * record is encoded, wrapped in an image by MakeElf, written to a private folder and read back
 * through TVersionInfo. Other tests read the record linked into the test program itself and feed
 * truncated data to the decoder and the section reader. One reader object often serves several
 * files in a row, so the tests also show what a change of file resets.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "support/tools/conversions.h"
#include "support/tools/version_info.h"
#include "support/tools/version_resource.h"
#include "test_files.h"

namespace support {
namespace {

// A minimal 64-bit little-endian ELF file: null section, the named data
// section and the section-name table.
std::string MakeElf(const std::string& section_name, const std::string& data) {
  // The explicit length keeps the leading zero byte, which is the empty name at offset 0. The
  // section's own name therefore starts at 1.
  const std::string names = std::string("\0", 1) + section_name + '\0' + ".shstrtab" + '\0';
  const uint64_t data_offset = 64;
  const uint64_t names_offset = data_offset + data.size();
  const uint64_t shoff = names_offset + names.size();
  // Three section headers of 64 bytes close the image. The zero fill already gives the null
  // section and the header fields not set below.
  std::string image(shoff + 3 * 64, '\0');
  const auto put = [&image](size_t at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) image[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  // The literal is split because E is a hex digit and would otherwise be read as part of the
  // escape.
  std::memcpy(image.data(), "\x7f" "ELF\x02\x01\x01", 7);
  // These four header fields give the offset of the section headers, their size, their number and
  // the index of the name table.
  put(0x28, shoff, 8);
  put(0x3A, 64, 2);
  put(0x3C, 3, 2);
  put(0x3E, 2, 2);
  image.replace(data_offset, data.size(), data);
  image.replace(names_offset, names.size(), names);
  const auto section = [&](int index, uint64_t name, uint64_t offset, uint64_t size) {
    const size_t at = shoff + static_cast<size_t>(index) * 64;
    put(at, name, 4);
    put(at + 4, 1, 4);  // program data
    put(at + 24, offset, 8);
    put(at + 32, size, 8);
  };
  section(1, 1, data_offset, data.size());
  // Skips the leading zero, the first name and its terminator: for .data that is 1 + 5 + 1 = 7.
  section(2, 1 + section_name.size() + 1, names_offset, names.size());
  return image;
}

class VersionFiles : public ::testing::Test {
 protected:
  std::string WriteProgram(const version_record& record) {
    // A new name per call, so a later program never overwrites an earlier one of the same test.
    const std::string path = dir_ + "program" + std::to_string(++n_);
    std::ofstream(path, std::ios::binary) << MakeElf(kVersionSection, encode_version_record(record));
    return path;
  }
  static version_record German(const std::string& file_version) {
    return version_record{{version_table{"040704E4", {{"CompanyName", "Maker"}, {"FileVersion", file_version}}}}};
  }
  std::string dir_ = support_test::MakeTempDir("version");
  int n_ = 0;
};

struct number_case {
  const char* text;
  int major, minor, release, build;
  const char* short_text;
  const char* long_text;
};

TEST_F(VersionFiles, FileVersionNumbers) {
  const number_case cases[] = {
      {"3.4.3.2", 3, 4, 3, 2, "3.4.3", "3.4.3.2"},
      {"1.2", 1, 2, 0, 0, "1.2.0", "1.2.0.0"},
      {"300.1.1.1", 44, 1, 1, 1, "44.1.1", "44.1.1.1"},
      {"", 0, 0, 0, 0, "0.0.0", "0.0.0.0"},
  };
  TVersionInfo info;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    info.set_file_name(WriteProgram(German(c.text)));
    ASSERT_TRUE(info.has_version());
    EXPECT_EQ(info.value(0), "Maker");
    EXPECT_EQ(info.major(), c.major);
    EXPECT_EQ(info.minor(), c.minor);
    EXPECT_EQ(info.release(), c.release);
    EXPECT_EQ(info.build(), c.build);
    EXPECT_EQ(info.version_text(false), c.short_text);
    EXPECT_EQ(info.version_text(true), c.long_text);
  }
  // Commas are accepted when the file is set; the error comes when a number is asked for.
  info.set_file_name(WriteProgram(German("1,2,3,4")));
  EXPECT_THROW(info.major(), e_convert_error);
  EXPECT_THROW(info.version_text(true), e_convert_error);
}

TEST_F(VersionFiles, EnglishOnlyTableHasVersionAndThirteenEmptyValues) {
  TVersionInfo info;
  info.set_file_name(WriteProgram(version_record{{version_table{"040904E4", {{"FileVersion", "5.5.5.5"}}}}}));
  EXPECT_TRUE(info.has_version());
  ASSERT_EQ(info.value_count(), 13);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(info.value(i), "") << i;
  EXPECT_EQ(info.version_text(true), "0.0.0.0");
}

TEST_F(VersionFiles, RefreshAppendsAndMissingRecordGivesNothing) {
  TVersionInfo info;
  info.set_file_name(WriteProgram(German("1.0")));
  EXPECT_EQ(info.value(13), "");
  info.refresh();
  // A refresh adds another 13 values behind the first 13, so index 13 is the first key,
  // CompanyName, of the second reading.
  EXPECT_EQ(info.value_count(), 26);
  EXPECT_EQ(info.value(13), "Maker");

  const std::string plain = dir_ + "plain";
  std::ofstream(plain, std::ios::binary) << MakeElf(".data", "xyz");
  info.set_file_name(plain);
  EXPECT_FALSE(info.has_version());
  // Setting another file drops the 26 earlier values, even when the new file has no version
  // section.
  EXPECT_EQ(info.value_count(), 0);
  EXPECT_EQ(info.major(), 0);
  info.set_file_name("");
  EXPECT_FALSE(info.has_version());
}

TEST(VersionInfo, KeyNames) {
  EXPECT_EQ(TVersionInfo::key_name(0), "CompanyName");
  EXPECT_EQ(TVersionInfo::key_name(8), "ProductVersion");
  EXPECT_EQ(TVersionInfo::key_name(12), "Author");
  EXPECT_EQ(TVersionInfo::key_name(13), "");
}

TEST(VersionInfo, ReadsTheRecordEmbeddedInThisProgram) {
  TVersionInfo& own = TVersionInfo::Instance();
  ASSERT_TRUE(own.has_version());
  EXPECT_EQ(own.value(0), "Firmlift test");
  EXPECT_EQ(own.value(8), "9.8");
  // Depends on the build embedding a record with these values in the test program.
  EXPECT_EQ(own.version_text(true), "3.4.3.2");  // the German table, not the English one
}

TEST(VersionRecord, RejectsIncompleteData) {
  const std::string good = encode_version_record(
      version_record{{version_table{"040704E4", {{"A", "1"}}}, version_table{"040904E4", {}}}});
  ASSERT_TRUE(decode_version_record(good));
  EXPECT_EQ(decode_version_record(good)->tables.size(), 2u);
  // Each shorter prefix must be refused, from the empty string up to one byte missing.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_FALSE(decode_version_record(good.substr(0, cut))) << cut;
  }
  // Zero bytes after the record are accepted as padding; other trailing bytes are not.
  EXPECT_TRUE(decode_version_record(good + std::string(8, '\0')));
  EXPECT_FALSE(decode_version_record(good + "x"));
  const std::string elf = MakeElf(kVersionSection, good);
  // The section headers lie at the end, so each cut damages at least the last one. The reader may
  // then find nothing or the whole record, but never a part of it.
  for (size_t cut = 0; cut < elf.size(); cut += 7) {
    const auto section = elf_section_from_image(std::string_view(elf).substr(0, cut), kVersionSection);
    EXPECT_TRUE(!section || *section == good) << cut;
  }
}

}  // namespace
}  // namespace support
