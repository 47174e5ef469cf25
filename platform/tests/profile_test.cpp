// Ini reading and writing as the libraries rely on it.
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own folder and the path of an ini file that does not exist until Write is
// called. Both helpers work in binary mode so that CRLF and LF are compared byte for byte.
class ProfileFile : public ::testing::Test {
 protected:
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string Read() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Declared first because dir_ and path_ are initialised from it, and members are initialised in
  // order of declaration.
  plat::testing::TempDir scratch_{"flprofile"};
  const fs::path dir_ = scratch_.path();
  std::string path_ = scratch_.File("Modul.ini");
};

// Lines are CRLF on purpose: the files come from the other platform.
const char kModuleIni[] =
    "; board description\r\n"
    "[General]\r\n"
    "ProtocolToUse=RS232\r\n"
    "  NumberOfNonAccessAreas = 2  \r\n"
    "ModulName=\"  Kelboard MX \"\r\n"
    "Half=\"open\r\n"
    ";CommandDll=Commented.dll\r\n"
    "CommandDll=HLVCmd.dll\r\n"
    "CommandDll=Second.dll\r\n"
    "Empty=\r\n"
    "[ rs232 ]\r\n"
    "COM=COM3\r\n"
    "AutoBoot=0x1F\r\n"
    "Neg=-42\r\n"
    "Junk=12abc\r\n"
    "HexJunk=0XfFz9\r\n"
    "NoDigits=abc\r\n"
    "Big=4294967295\r\n"
    "Plus=+7\r\n"
    "[General]\r\n"
    "Later=ignored, only the first [General] counts\r\n"
    "[Boot]\n"
    "Download=1\n"
    "BootFile=Target\\boot.bin";  // last line without a line break

// One lookup and its result. max_chars counts characters of the value without a terminator, so
// "RS232" with a limit of 3 reads as "RS2".
struct StringCase {
  const char* section;
  const char* key;
  const char* def;
  size_t max_chars;
  const char* expected;
};

class ProfileStrings : public ProfileFile, public ::testing::WithParamInterface<StringCase> {};

TEST_P(ProfileStrings, ReadsAsTheLibrariesExpect) {
  Write(kModuleIni);
  const StringCase& c = GetParam();
  EXPECT_EQ(plat::GetProfileString(path_, c.section, c.key, c.def, c.max_chars), c.expected);
  // The parsed view agrees with the file read (before the cut).
  std::string parsed = plat::ProfileText::Parse(kModuleIni).Get(c.section, c.key).value_or(c.def);
  // Get knows no limit, so the cut is made here; value_or has already put in the default, which is
  // therefore cut as well.
  EXPECT_EQ(parsed.substr(0, c.max_chars), c.expected);
}

// Names match without regard to case or outer blanks, in the file and in the request alike. The
// first occurrence wins for keys and for sections: a second [General] is not merged, so "Later"
// falls back to its default. A key with an empty value counts as present and does not.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileStrings,
    ::testing::Values(StringCase{"General", "ProtocolToUse", "", 19, "RS232"},
                      StringCase{"GENERAL", "protocoltouse", "", 19, "RS232"},               // case
                      StringCase{" General ", "NumberOfNonAccessAreas ", "", 99, "2"},       // blanks
                      StringCase{"rs232", "COM", "", 9, "COM3"},                             // "[ rs232 ]"
                      StringCase{"General", "CommandDll", "x", 254, "HLVCmd.dll"},           // first wins
                      StringCase{"General", "ModulName", "", 31, "  Kelboard MX "},          // quotes kept blanks
                      StringCase{"General", "Half", "", 31, "\"open"},                       // unmatched quote
                      StringCase{"General", "Empty", "def", 31, ""},                         // present but empty
                      StringCase{"General", "Later", "def", 99, "def"},                      // second [General]
                      StringCase{"General", "Missing", "(no)", 254, "(no)"},                 // absent key
                      StringCase{"Nowhere", "COM", "(no)", 254, "(no)"},                     // absent section
                      StringCase{"General", "ProtocolToUse", "", 3, "RS2"},                  // cut
                      StringCase{"General", "Missing", "abcdef", 2, "ab"},                   // default cut too
                      StringCase{"General", "ProtocolToUse", "", 0, ""},                     // zero limit
                      StringCase{"Boot", "BootFile", "", 49, "Target\\boot.bin"},            // LF, no final EOL
                      StringCase{"General", ";CommandDll", "none", 99, "none"}));            // comment line

struct IntCase {
  const char* key;
  int32_t def;
  int32_t expected;
};

class ProfileInts : public ProfileFile, public ::testing::WithParamInterface<IntCase> {};

TEST_P(ProfileInts, ReadsDecimalAndHex) {
  Write(kModuleIni);
  // The section is written "[ rs232 ]" in the file, so each case also depends on the tolerant
  // section match.
  EXPECT_EQ(plat::GetProfileInt(path_, "RS232", GetParam().key, GetParam().def), GetParam().expected);
}

// Reading stops at the first character that does not fit: "12abc" gives 12 and "0XfFz9" gives
// 0xFF. "4294967295" keeps its low 32 bits and becomes -1. The default is for an absent key only,
// so "abc" gives 0 and not 5.
INSTANTIATE_TEST_SUITE_P(Table, ProfileInts,
                         ::testing::Values(IntCase{"AutoBoot", -1, 0x1F}, IntCase{"Neg", 0, -42},
                                           IntCase{"Junk", 0, 12}, IntCase{"HexJunk", 0, 0xFF},
                                           IntCase{"NoDigits", 5, 0}, IntCase{"Big", 0, -1},
                                           IntCase{"Plus", 0, 7}, IntCase{"Absent", -1, -1},
                                           IntCase{"COM", 9, 0}));

// The parser by itself, without a file or default: text with no leading digits gives 0.
// "0x100000000" needs 33 bits and its low 32 are zero, so it gives 0 too. A sign may stand before
// a hex prefix.
TEST(ProfileIntText, EdgeCases) {
  struct {
    const char* text;
    int32_t expected;
  } cases[] = {{"", 0}, {"0x", 0}, {"-", 0}, {"-0x10", -16}, {"  25  ", 25}, {"0x7FFFFFFF", 0x7FFFFFFF},
               {"0x100000000", 0}, {"1e3", 1}, {"x10", 0}, {"007", 7}};
  for (const auto& c : cases) EXPECT_EQ(plat::ParseProfileInt(c.text), c.expected) << c.text;
}

// A read error is not reported: callers get their default and cannot tell a missing file from a
// missing key.
TEST_F(ProfileFile, MissingOrUnreadableFileReadsAsAllAbsent) {
  EXPECT_EQ(plat::GetProfileString(path_, "General", "ProtocolToUse", "dflt", 99), "dflt");
  EXPECT_EQ(plat::GetProfileInt(path_, "Boot", "Download", 65535), 65535);
  // A directory where the file should be.
  EXPECT_EQ(plat::GetProfileInt(dir_.string(), "Boot", "Download", 65535), 65535);
  // Load gives an empty view in that case, so it can be queried without a check.
  EXPECT_FALSE(plat::ProfileText::Load(path_).HasSection("General"));
}

TEST(ProfileTextParse, KeysAndSectionsInFileOrderFirstOccurrence) {
  plat::ProfileText p = plat::ProfileText::Parse(kModuleIni);
  EXPECT_TRUE(p.HasSection("RS232"));
  EXPECT_FALSE(p.HasSection("Locale"));
  std::vector<std::string> keys = p.Keys("general");
  // CommandDll occurs twice but is listed once, the commented line is left out, and Empty is
  // listed although it has no value. "Later" is missing because it stands in the second [General].
  EXPECT_EQ(keys, (std::vector<std::string>{"ProtocolToUse", "NumberOfNonAccessAreas", "ModulName", "Half",
                                            "CommandDll", "Empty"}));
}

TEST(ProfileTextParse, BinaryAndOddLinesDoNotCrash) {
  // The length of 26 is needed because the text holds a zero byte after "[A]", where a plain C
  // string would end.
  std::string text("[A]\0x=1\n[\n]\n=v\nk\n[B\nkey=2\n", 26);
  text += std::string(1000, '\0') + "\n[C]\r\r\nz=\"\"\n";
  plat::ProfileText p = plat::ProfileText::Parse(text);
  EXPECT_EQ(p.Get("B", "key"), "2");  // "[B" without its bracket still opens B
  // The doubled carriage return does not spoil the section name, and a pair of quotes gives an
  // empty value, which differs from an absent one.
  EXPECT_EQ(p.Get("C", "z"), "");
}

// Writing: every other byte of the file stays as it was.
struct WriteCase {
  const char* name;
  // Null means that there is no file before the write.
  const char* before;
  const char* section;
  const char* key;
  const char* value;
  // The whole file, byte for byte, so an unwanted change to any other line shows up as well.
  const char* after;
};

class ProfileWrites : public ProfileFile, public ::testing::WithParamInterface<WriteCase> {};

// Compares the complete file and then reads the key back, so that writer and reader are held to
// the same rules.
TEST_P(ProfileWrites, ChangesOnlyTheKey) {
  const WriteCase& c = GetParam();
  if (c.before != nullptr) Write(c.before);
  ASSERT_TRUE(plat::WriteProfileString(path_, c.section, c.key, c.value));
  EXPECT_EQ(Read(), c.after);
  // The default "?" is no value in the table, so a key that was written where the reader does not
  // look cannot pass.
  EXPECT_EQ(plat::GetProfileString(path_, c.section, c.key, "?", 254), c.value);
}

// A replaced line keeps its own key spelling and the blanks around "=", but everything after them
// goes, including "; x" and old quotes. Just the first matching key changes: COM=COM9 stays. A new
// key goes after the last key of the first matching section, before the blank line. Line ends
// follow the file, a missing final one is added first, and a new file gets LF.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileWrites,
    ::testing::Values(
        WriteCase{"ReplaceInPlace", "; c\r\n[RS232]\r\nCOM = COM1 ; x\r\nCOM=COM9\r\n[Boot]\r\n", "rs232", "com", "COM4",
                  "; c\r\n[RS232]\r\nCOM = COM4\r\nCOM=COM9\r\n[Boot]\r\n"},
        WriteCase{"ReplaceQuoted", "[A]\nk=\"old\"\n", "A", "k", "new", "[A]\nk=new\n"},
        WriteCase{"NewKeyAfterLastKey", "[RS232]\r\nBaud=9600\r\n\r\n[Boot]\r\nX=1\r\n", "RS232", "COM", "COM2",
                  "[RS232]\r\nBaud=9600\r\nCOM=COM2\r\n\r\n[Boot]\r\nX=1\r\n"},
        WriteCase{"NewKeyInFirstOfTwoSections", "[A]\nx=1\n[B]\n[A]\ny=2\n", "A", "y", "3",
                  "[A]\nx=1\ny=3\n[B]\n[A]\ny=2\n"},
        WriteCase{"NewKeyNoFinalEol", "[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2\n"},
        WriteCase{"NewSection", "[A]\r\nx=1", "RS232", "COM", "COM1", "[A]\r\nx=1\r\n[RS232]\r\nCOM=COM1\r\n"},
        WriteCase{"NewFile", nullptr, "RS232", "COM", "COM1", "[RS232]\nCOM=COM1\n"}),
    [](const ::testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

TEST_F(ProfileFile, WriteRefusesLineBreaksAndKeepsPermissions) {
  Write("[A]\nx=1\n");
  ::chmod(path_.c_str(), 0640);
  // A line break in the value would start new lines, here a whole new section.
  EXPECT_FALSE(plat::WriteProfileString(path_, "A", "x", "1\n[Evil]\ny=2"));
  // A "]" would end the section name early, and in the next case "=" would split the key, so
  // neither could be read back under the name given.
  EXPECT_FALSE(plat::WriteProfileString(path_, "A]", "x", "1"));
  EXPECT_FALSE(plat::WriteProfileString(path_, "A", "x=y", "1"));
  // The three refusals leave the file untouched.
  EXPECT_EQ(Read(), "[A]\nx=1\n");
  ASSERT_TRUE(plat::WriteProfileString(path_, "A", "x", "2"));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. A rewrite that created the file afresh with
  // default permissions would lose 0640.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no temp left over
}

// Each write has to keep the keys already in the file, so two writers that overlap could drop each
// other's additions. The file does not exist at first, so its creation is contested too.
TEST_F(ProfileFile, ConcurrentWritersKeepEachOthersKeys) {
  auto writer = [this](const char* prefix) {
    for (int i = 0; i < 20; ++i) plat::WriteProfileString(path_, "Ports", prefix + std::to_string(i), "x");
  };
  std::thread a(writer, "A"), b(writer, "B");
  a.join();
  b.join();
  // Two prefixes with 20 numbers each, A0 to A19 and B0 to B19, give 40 different keys; a lost
  // update would leave fewer.
  EXPECT_EQ(plat::ProfileText::Load(path_).Keys("Ports").size(), 40u);
}

// Paths inside ini files use backslashes, as BootFile above does. Slashes that are already there
// stay, so mixed paths come out uniform.
TEST(ProfilePath, BackslashesBecomeSlashes) {
  EXPECT_EQ(plat::NativePath("Target\\KELBOARD\\Mx\\Modul.ini"), "Target/KELBOARD/Mx/Modul.ini");
  EXPECT_EQ(plat::NativePath("a/b\\c"), "a/b/c");
}

}  // namespace
