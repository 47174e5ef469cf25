// Writable state beside a writable or a read-only program directory.
#include "platform/state_layout.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "platform/profile.h"
#include "temp_home.h"

namespace fs = std::filesystem;
constexpr fs::perms kAllWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Every file of a tree with its bytes, to show that nothing changed.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    files[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? ReadAll(e.path()) : "<dir>";
  return files;
}

// chmod -R a-w; root keeps its access, the layout still counts it read-only.
void MakeReadOnly(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir))
    fs::permissions(e.path(), kAllWrite, fs::perm_options::remove);
  fs::permissions(dir, kAllWrite, fs::perm_options::remove);
}

class StateLayout : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    program_ = root_ / "program";
    board_ = program_ / "Target/KELBOARD/Mx";
    WriteAll(board_ / "Modul.ini", "[Boot]\nBootFile=BootMx.obj\n[RS232]\nCOM=COM1\n");
    WriteAll(board_ / "BootMx.obj", std::string("\xB9\x05\x00boot", 7));
    WriteAll(board_ / "FlashMx.obj", "flash");
    fs::create_directories(program_ / "dup");
    fs::create_directories(program_ / "zip");
    user_ = root_ / "state/firmlift";
  }
  void TearDown() override {
    // Give the tree its write bits back so it can be removed.
    for (const auto& e : fs::recursive_directory_iterator(root_))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    TempHome::TearDown();
  }
  std::string dir() const { return program_.string() + "/"; }

  fs::path program_, board_, user_;
};

TEST_F(StateLayout, AWritableProgramDirectoryHoldsEverythingAsBefore) {
  EXPECT_TRUE(plat::DirectoryWritable(dir()));
  EXPECT_EQ(plat::WritableModuleIni(dir()), (board_ / "Modul.ini").string());
  EXPECT_EQ(plat::PackageDir(dir()), dir() + "dup/");
  EXPECT_EQ(plat::ArchiveDir(dir()), dir() + "zip/");
  EXPECT_FALSE(fs::exists(user_));
}

TEST_F(StateLayout, AReadOnlyProgramDirectoryGetsAWritableUserCopy) {
  MakeReadOnly(program_);
  const auto before = Snapshot(program_);
  EXPECT_FALSE(plat::DirectoryWritable(dir()));

  const std::string ini = plat::WritableModuleIni(dir());
  ASSERT_EQ(ini, (user_ / "Target/KELBOARD/Mx/Modul.ini").string());
  // The boot and flash files travel with it: the libraries look for them beside the ini.
  EXPECT_EQ(ReadAll(user_ / "Target/KELBOARD/Mx/BootMx.obj"), ReadAll(board_ / "BootMx.obj"));
  EXPECT_EQ(ReadAll(user_ / "Target/KELBOARD/Mx/FlashMx.obj"), "flash");
  EXPECT_NE(::access(ini.c_str(), W_OK), -1);
  struct stat st {};
  ASSERT_EQ(::stat(ini.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u) << "the copy of a read-only file must be writable";

  EXPECT_EQ(plat::PackageDir(dir()), user_.string() + "/dup/");
  EXPECT_EQ(plat::ArchiveDir(dir()), user_.string() + "/zip/");
  EXPECT_TRUE(fs::is_directory(user_ / "dup"));
  EXPECT_TRUE(fs::is_directory(user_ / "zip"));
  EXPECT_EQ(Snapshot(program_), before);
}

TEST_F(StateLayout, TheUserCopyKeepsItsChangesUntilTheProgramsFilesChange) {
  MakeReadOnly(program_);
  const std::string ini = plat::WritableModuleIni(dir());
  ASSERT_TRUE(plat::WriteProfileString(ini, "RS232", "COM", "COM7"));
  // Same program files: the user's copy stays as it is.
  EXPECT_EQ(plat::WritableModuleIni(dir()), ini);
  EXPECT_EQ(plat::GetProfileString(ini, "RS232", "COM", "", 64), "COM7");

  // A newer package: the module ini changes (same size, other time stamp).
  fs::permissions(board_, fs::perms::owner_write, fs::perm_options::add);
  fs::permissions(board_ / "Modul.ini", fs::perms::owner_write, fs::perm_options::add);
  WriteAll(board_ / "Modul.ini", "[Boot]\nBootFile=BootMx.obj\n[RS232]\nCOM=COM2\n");
  const timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
  ASSERT_EQ(::utimes((board_ / "Modul.ini").c_str(), later), 0);
  MakeReadOnly(program_);

  EXPECT_EQ(plat::WritableModuleIni(dir()), ini);
  EXPECT_EQ(plat::GetProfileString(ini, "RS232", "COM", "", 64), "COM2");
  EXPECT_NE(ReadAll(user_ / "Target/KELBOARD/Mx" / plat::kOriginFile).find(board_.string()), std::string::npos);
  // No half-made copies are left beside it.
  const auto entries = std::distance(fs::directory_iterator(user_ / "Target/KELBOARD"), fs::directory_iterator());
  EXPECT_EQ(entries, 1);
}

TEST_F(StateLayout, WithoutBoardFilesTheProgramsOwnPathIsAnsweredForItsWriteCheck) {
  fs::remove_all(board_);
  MakeReadOnly(program_);
  EXPECT_EQ(plat::WritableModuleIni(dir()), (board_ / "Modul.ini").string());
  EXPECT_FALSE(fs::exists(user_ / "Target"));
}

}  // namespace
