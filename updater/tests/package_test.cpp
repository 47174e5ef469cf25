// Firmware packages built here with libzip, unpacked into a scratch "dup"
// folder with an "outside" folder beside it that must stay untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "updater/package/firmware_package.h"
#include "updater/package/package.h"
#include "zip_headers.h"

namespace fs = std::filesystem;

namespace {

// An entry whose name ends in "/" becomes a folder in MakeZip and its `data` is ignored.
struct ZipEntry {
  std::string name;
  std::string data;
  bool symlink = false;  // a Unix link whose target is `data`
};

// The string is sized from the file first and then filled in one binary read, so NUL bytes and
// "\r\n" come back unchanged. A missing file makes file_size throw, which gtest reports as a
// failure of the test.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string data(fs::file_size(p), '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  return data;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// line can already read the file. An existing file is replaced.
void WriteAll(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

// Gives each test a fresh root with "dup" and "outside" side by side, so a path such as
// "../outside/x.txt", followed from dup_, would really land in outside_. XDG_DATA_HOME also points
// below the root, which keeps the user's own data folder out of play.
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the six X, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/flpkgXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dup_ = root_ / "dup";
    outside_ = root_ / "outside";
    fs::create_directories(dup_);
    fs::create_directories(outside_);
    // The value is copied before setenv, which may invalidate the pointer from getenv. The
    // optional keeps "not set" apart from "set to an empty text", so that TearDown can restore
    // either state.
    const char* old = std::getenv("XDG_DATA_HOME");
    saved_data_home_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override {
    if (saved_data_home_)
      ::setenv("XDG_DATA_HOME", saved_data_home_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(root_);
  }

  // Builds a package in root_, not in dup_, so the archive itself never shows up when a test lists
  // dup_. Names count up as p1.dup, p2.dup and so on, so a second package in one test does not
  // replace the first.
  std::string MakeZip(const std::vector<ZipEntry>& entries, bool store = false) {
    const fs::path path = root_ / ("p" + std::to_string(++zips_) + ".dup");
    if (entries.empty()) {  // libzip writes no file for an empty archive
      // This is a bare end-of-archive record: the 4-byte signature and 18 zero bytes, 22 in all,
      // which declares no entries. The length 18 is given explicitly because the zeros would
      // otherwise end a C string.
      WriteAll(path, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
      return path;
    }
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(z, nullptr);
    for (const ZipEntry& e : entries) {
      if (!e.name.empty() && e.name.back() == '/') {
        EXPECT_GE(zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8), 0);
        continue;
      }
      // The last argument 0 leaves the buffer with the caller: libzip only borrows e.data and
      // reads it in zip_close. `entries` must therefore stay alive and unchanged until then.
      zip_source_t* s = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      const zip_int64_t i = zip_file_add(z, e.name.c_str(), s, ZIP_FL_ENC_UTF_8);
      EXPECT_GE(i, 0) << e.name;
      const auto index = static_cast<zip_uint64_t>(i);
      if (store) zip_set_file_compression(z, index, ZIP_CM_STORE, 0);
      // For Unix entries the file mode sits in the upper 16 bits of the attributes. S_IFLNK | 0777
      // is 0xA1FF, so the value becomes 0xA1FF0000 and the entry's data is read as a link target.
      if (e.symlink) zip_file_set_external_attributes(z, index, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
    }
    // The archive is written to disk here, not by the calls above, so errors in reading the
    // sources or writing the file surface at this point.
    EXPECT_EQ(zip_close(z), 0);
    return path;
  }

  // Builds the expected list for UnpackResult::files. The comparison is by exact text and
  // position, so a doubled slash or another order would fail.
  std::vector<std::string> InDup(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    for (const std::string& n : names) out.push_back((dup_ / n).string());
    return out;
  }
  bool Empty(const fs::path& dir) const { return fs::is_empty(dir); }
  // The packages here are unsigned and made before manifests: allowed.
  static package::FirmwarePackage Unsigned(const fs::path& dir) {
    package::FirmwarePackage pkg(dir.string());
    package::TrustSettings trust;
    trust.unsigned_packages = package::UnsignedPackages::kAllow;
    pkg.SetTrust(trust, {});
    return pkg;
  }
  // Names in `dir`, hidden ones included, sorted.
  static std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator gives no particular order, so the names are sorted to be comparable with
    // a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_, dup_, outside_;
  std::optional<std::string> saved_data_home_;
  int zips_ = 0;
};

// The smallest complete Intel HEX file, just an end record: length 00, address 0000, type 01,
// checksum FF. The bytes add up to 0x01 + 0xFF = 0x100, whose low byte is 0 as the format
// requires.
const std::string kHex = ":00000001FF\n";
const std::string kReadme = "Release notes\n";

// --- what the wizard's package step makes of a package -------------------

struct ContentsCase {
  // Shown as the trace of a failing case, and also a switch: a text containing "stored" makes the
  // loop build that archive without compression. Rewording it can change what is tested.
  const char* what;
  std::vector<ZipEntry> entries;
  package::PackageStatus status;
  std::string image;   // file name of the image; "" when refused
  std::string readme;  // the readme text the wizard shows, or a part of the reason it was refused
};

TEST_F(PackageTest, ContentsDecideStatusImageAndReadme) {
  // Together the rows pin down the rules: "_1MB" in a name marks the image whatever its case,
  // while "fw.hex" alone does not. A readme is found in any case and also in a subfolder. Three
  // files are refused even when an image and a readme are among them.
  const std::vector<ContentsCase> cases = {
      {"image and readme", {{"Kervo_1MB.hex", kHex}, {"readme.txt", kReadme}}, package::PackageStatus::kReady,
       "Kervo_1MB.hex", kReadme},
      {"lower-case names", {{"readme.txt", kReadme}, {"fw_1mb.hex", kHex}}, package::PackageStatus::kReady,
       "fw_1mb.hex", kReadme},
      {"readme in a folder", {{"fw_1MB.hex", kHex}, {"docs/ReadMe.TXT", kReadme}}, package::PackageStatus::kReady,
       "fw_1MB.hex", kReadme},
      {"folder entry does not count", {{"docs/", ""}, {"docs/readme.txt", kReadme}, {"fw_1MB.hex", kHex}},
       package::PackageStatus::kReady, "fw_1MB.hex", kReadme},
      // The package itself is never taken for the image.
      {"no image", {{"fw.hex", kHex}, {"readme.txt", kReadme}}, package::PackageStatus::kNotUsable, "",
       "no firmware image"},
      {"no image, stored uncompressed", {{"fw.hex", kHex}, {"readme.txt", kReadme}}, package::PackageStatus::kNotUsable,
       "", "no firmware image"},
      {"no readme", {{"fw_1MB.hex", kHex}, {"notes.doc", "x"}}, package::PackageStatus::kNotUsable, "", "no readme"},
      {"three entries", {{"a_1MB.hex", kHex}, {"b_1MB.hex", kHex}, {"readme.txt", kReadme}},
       package::PackageStatus::kNotUsable, "", "3 files"},
      {"empty archive", {}, package::PackageStatus::kNotUsable, "", "empty"},
  };
  for (const ContentsCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string zip = MakeZip(c.entries, std::string(c.what).find("stored") != std::string::npos);
    package::FirmwarePackage pkg = Unsigned(dup_);
    ASSERT_EQ(pkg.Unpack(zip), c.status) << pkg.error();
    if (c.status != package::PackageStatus::kReady) {
      EXPECT_EQ(pkg.image(), "");
      EXPECT_NE(pkg.error().find(c.readme), std::string::npos) << pkg.error();
      // RefusedText is given the full path of the package, but the text must name it by its file
      // name, followed by the same reason that error() returns.
      const std::string box = package::RefusedText(zip, pkg.error(), pkg.refusal());
      EXPECT_NE(box.find(fs::path(zip).filename().string() + " cannot be used: " + pkg.error()), std::string::npos)
          << box;
      continue;
    }
    // Unpacked into a folder of its own below the package folder.
    EXPECT_EQ(fs::path(pkg.image()).filename(), c.image);
    // Two steps up from the image must be dup_, as in dup/<own folder>/fw_1MB.hex. An image
    // directly in dup_ or one level deeper fails here.
    EXPECT_EQ(fs::path(pkg.image()).parent_path().parent_path(), dup_);
    EXPECT_EQ(pkg.Readme(), c.readme);
    // Folders are not listed: the case with a "docs/" entry has three entries in the archive but
    // still yields two files.
    ASSERT_EQ(pkg.files().size(), 2u);
    for (const std::string& f : pkg.files()) EXPECT_TRUE(fs::is_regular_file(f)) << f;
  }
}

TEST_F(PackageTest, FilesListedInArchiveOrderAndOverwritten) {
  // The old content has 22 bytes and kHex has 12, so overwriting without truncating would leave a
  // tail that the last check catches.
  WriteAll(dup_ / "fw_1MB.hex", "old and longer content");
  const std::string zip = MakeZip({{"readme.txt", kReadme}, {"fw_1MB.hex", kHex}});
  // The free function unpacks straight into the folder it is given, without the subfolder that
  // FirmwarePackage makes. The trailing slash must not appear doubled in the listed paths.
  const package::UnpackResult r = package::Unpack(zip, dup_.string() + "/");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.files, InDup({"readme.txt", "fw_1MB.hex"}));
  EXPECT_EQ(ReadAll(dup_ / "fw_1MB.hex"), kHex);
}

TEST_F(PackageTest, UnopenablePackages) {
  const fs::path junk = root_ / "junk.dup";
  WriteAll(junk, "this is not an archive, just some words of text in a file");
  package::FirmwarePackage pkg = Unsigned(dup_);
  // A file that is there but is no archive counts as not usable, while a missing package or a
  // missing target folder counts as could not open.
  EXPECT_EQ(pkg.Prepare(junk), package::PackageStatus::kNotUsable);
  EXPECT_NE(pkg.error().find("no firmware package"), std::string::npos) << pkg.error();
  EXPECT_EQ(pkg.Prepare((root_ / "missing.dup").string()), package::PackageStatus::kCouldNotOpen);
  package::FirmwarePackage no_folder = Unsigned(root_ / "no_dup");
  EXPECT_EQ(no_folder.Unpack(MakeZip({{"a_1MB.hex", kHex}, {"r.txt", kReadme}})),
            package::PackageStatus::kCouldNotOpen);
  EXPECT_TRUE(Empty(dup_));
}

TEST_F(PackageTest, UnpackedFilesAreRemovedNotTrashedAndTheUsersFilesStay) {
  // The name is the same as that of the image in the packages below, so unpacking directly into
  // dup_ would overwrite this file and the last checks would show it.
  WriteAll(dup_ / "fw_1MB.hex", "the user's own file");
  const fs::path own = dup_ / "fw_1MB.hex";
  {
    package::FirmwarePackage pkg = Unsigned(dup_);
    // Three entries: refused before anything is unpacked.
    ASSERT_EQ(pkg.Prepare(MakeZip({{"a_1MB.hex", kHex}, {"b.txt", "b"}, {"c.txt", "c"}})),
              package::PackageStatus::kNotUsable);
    EXPECT_EQ(Listing(dup_), std::vector<std::string>{"fw_1MB.hex"});
    // A readme declined: no image, the files stay until the wizard closes.
    ASSERT_EQ(pkg.Prepare(MakeZip({{"fw_1MB.hex", kHex}, {"docs/readme.txt", kReadme}})),
              package::PackageStatus::kReady);
    pkg.Reject();
    EXPECT_EQ(pkg.image(), "");
    // Files are listed in archive order, so front() is the image. Reject clears image() but keeps
    // both the list and the files on disk.
    EXPECT_EQ(ReadAll(pkg.files().front()), kHex);
    pkg.DeleteFiles();
    EXPECT_EQ(Listing(dup_), std::vector<std::string>{"fw_1MB.hex"});
    // The next unpack first removes the files of the one before.
    ASSERT_EQ(pkg.Prepare(MakeZip({{"fw_1MB.hex", kHex}, {"readme.txt", kReadme}})), package::PackageStatus::kReady);
    ASSERT_EQ(pkg.Prepare(MakeZip({{"fw_1MB.hex", kHex}, {"readme.txt", kReadme}})), package::PackageStatus::kReady);
    // Two names are the user's file and the one folder of the second unpack. A folder left over
    // from the first would make three.
    EXPECT_EQ(Listing(dup_).size(), 2u);
    pkg.DeleteFiles();
  }
  EXPECT_EQ(Listing(dup_), std::vector<std::string>{"fw_1MB.hex"});
  EXPECT_EQ(ReadAll(own), "the user's own file");
  // SetUp pointed XDG_DATA_HOME at root_/data, so files moved to the desktop trash would have
  // created this folder.
  EXPECT_FALSE(fs::exists(root_ / "data/Trash"));
}

// --- entries that try to leave dup/ ---------------------------------------

TEST_F(PackageTest, EntriesLeavingTheFolderAreRefusedBeforeWriting) {
  const std::string absolute = (outside_ / "abs.txt").string();
  const std::vector<std::pair<const char*, ZipEntry>> cases = {
      {"parent", {"../x.txt", "evil"}},
      {"parent deeper", {"sub/../../x.txt", "evil"}},
      {"parent with backslashes", {"..\\outside\\x.txt", "evil"}},
      {"absolute", {absolute, "evil"}},
      {"symbolic link", {"link", outside_.string(), true}},
  };
  for (const auto& [what, bad] : cases) {
    SCOPED_TRACE(what);
    // The harmless entry comes first on purpose: dup_ stays empty only if the names and types of
    // the entries are checked before the first one is written.
    const package::UnpackResult r = package::Unpack(MakeZip({{"fw_1MB.hex", kHex}, bad}), dup_.string());
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    EXPECT_TRUE(r.files.empty());
    EXPECT_TRUE(Empty(dup_));
    EXPECT_TRUE(Empty(outside_));
    // Both parent cases aim here: "../x.txt" leaves dup_ once, and "sub/../../x.txt" goes into
    // sub, back to dup_ and then up to root_.
    EXPECT_FALSE(fs::exists(root_ / "x.txt"));
  }
}

TEST_F(PackageTest, LinksPlantedInTheFolderAreNotFollowed) {
  WriteAll(outside_ / "victim.txt", "keep");
  fs::create_directory_symlink(outside_, dup_ / "docs");
  fs::create_symlink(outside_ / "victim.txt", dup_ / "readme.txt");
  // The names themselves are harmless; the danger lies on disk. The first passes through a linked
  // folder to outside_/readme.txt, the second ends on a link to victim.txt.
  for (const char* name : {"docs/readme.txt", "readme.txt"}) {
    SCOPED_TRACE(name);
    const package::UnpackResult r = package::Unpack(MakeZip({{"fw_1MB.hex", kHex}, {name, "evil"}}), dup_.string());
    EXPECT_FALSE(r.ok);
    // Only what was written goes to the list (and later to the trash).
    EXPECT_EQ(r.files, InDup({"fw_1MB.hex"}));
  }
  EXPECT_EQ(ReadAll(outside_ / "victim.txt"), "keep");
  // One entry means victim.txt alone, so no readme.txt was created through the linked folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1);
}

TEST_F(PackageTest, SizeBoundAndDeclaredSizes) {
  // Declared past the bound (the data is small; the header says otherwise).
  const std::string big = MakeZip({{"fw_1MB.hex", kHex}, {"big.bin", "0123456789"}}, true);
  // One byte past the limit is enough to refuse the package, and nothing is written although
  // fw_1MB.hex comes first and is small.
  ziptest::PatchDeclaredSize(big, "big.bin", static_cast<uint32_t>(package::kMaxUnpackedBytes + 1));
  package::UnpackResult r = package::Unpack(big, dup_.string());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("MiB"), std::string::npos) << r.error;
  EXPECT_TRUE(Empty(dup_));

  // Declared shorter than the data: never written past the declared size.
  const std::string liar = MakeZip({{"fw_1MB.hex", std::string(4000, 'A')}}, true);
  ziptest::PatchDeclaredSize(liar, "fw_1MB.hex", 10);
  r = package::Unpack(liar, dup_.string());
  EXPECT_FALSE(r.ok);
  // 4000 bytes are stored but 10 declared. The unpack fails, yet the file must exist, since
  // file_size throws otherwise, and hold no more than 10 bytes.
  EXPECT_LE(fs::file_size(dup_ / "fw_1MB.hex"), 10u);
}

// --- readme text ----------------------------------------------------------

TEST_F(PackageTest, ReadmeTextIsUtf8OrWindows1252) {
  // One invalid sequence makes the text count as Windows-1252, where FC becomes C3 BC and 80
  // becomes E2 82 AC, the euro sign. Literals are split before "e" because a hex escape would
  // otherwise take that letter as another digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain ASCII\r\n", "plain ASCII\r\n"},
      {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},  // valid UTF-8 stays
      {"Gr\xFC\xDF" "e \x80", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},                  // Windows-1252
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                    // overlong: not UTF-8
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},    // surrogate: not UTF-8
      {"cut \xE2\x82", "cut \xC3\xA2\xE2\x80\x9A"},         // truncated sequence
      {"\x81", "\xEF\xBF\xBD"},                             // unassigned in 1252
  };
  for (const auto& [bytes, utf8] : cases) {
    WriteAll(dup_ / "readme.txt", bytes);
    EXPECT_EQ(package::ReadmeText((dup_ / "readme.txt").string()), utf8);
  }
}

TEST_F(PackageTest, ImageAndReadmeAreChosenByEntryNameNotByWhereTheyLand) {
  // A package folder whose own path holds "_1MB" and ".txt" (the program
  // directory, TMPDIR): the entries' names decide, as they do in the check.
  const fs::path odd = root_ / "Tools_1MB.txt" / "dup";
  fs::create_directories(odd);
  // Both orders are tried so that a choice by position, or by matching the whole path, cannot pass
  // by luck.
  for (const auto& entries : std::vector<std::vector<ZipEntry>>{{{"fw_1MB.hex", kHex}, {"readme.txt", kReadme}},
                                                               {{"readme.txt", kReadme}, {"fw_1MB.hex", kHex}}}) {
    package::FirmwarePackage pkg = Unsigned(odd);
    ASSERT_EQ(pkg.Prepare(MakeZip(entries)), package::PackageStatus::kReady) << pkg.error();
    EXPECT_EQ(fs::path(pkg.image()).filename(), "fw_1MB.hex");
    EXPECT_EQ(ReadAll(pkg.image()), kHex);
    EXPECT_EQ(pkg.Readme(), kReadme);
  }
  EXPECT_TRUE(package::ArchiveFacilityUsable());
}

}  // namespace
