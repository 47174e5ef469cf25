// What a run writes, and where: never into the program directory.
#include "platform/state_layout.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "platform/board_copy.h"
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
  }
  void TearDown() override {
    // Give the tree its write bits back so it can be removed.
    for (const auto& e : fs::recursive_directory_iterator(root_))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    TempHome::TearDown();
  }
  std::string ModuleIni() const { return (program_ / plat::kModuleIniPath).string(); }

  fs::path program_, board_;
};

// The package and archive folders are the user's, root's too, wherever the
// program lies and whether or not it could write there.
TEST_F(StateLayout, ThePackageAndArchiveFoldersAreTheUsers) {
  EXPECT_EQ(plat::PackageDir(), (root_ / "state/firmlift/dup/").string());
  EXPECT_EQ(plat::ArchiveDir(), (root_ / "state/firmlift/zip/").string());
  EXPECT_TRUE(fs::is_directory(root_ / "state/firmlift/dup"));
  EXPECT_TRUE(fs::is_directory(root_ / "state/firmlift/zip"));
}

// A run writes the port into its own copy of the board files, also from a
// read-only installation, and takes the copy away at its end; the program
// directory stays byte for byte as it was.
TEST_F(StateLayout, ARunWritesItsOwnCopyOfTheBoardFilesOnly) {
  MakeReadOnly(program_);
  const auto before = Snapshot(program_);
  std::string copy_dir;
  {
    plat::PrivateBoardCopy run(ModuleIni(), "/dev/serial/by-id/usb-X");
    ASSERT_TRUE(run.ok()) << run.error();
    copy_dir = run.dir();
    EXPECT_NE(copy_dir.find("firmlift-dev_serial_by-id_usb-X-"), std::string::npos) << copy_dir;
    EXPECT_EQ(ReadAll(fs::path(copy_dir) / "BootMx.obj"), std::string("\xB9\x05\x00boot", 7));
    ASSERT_TRUE(plat::WriteProfileString(run.module_ini(), "RS232", "COM", "/dev/ttyUSB3"));
    EXPECT_EQ(plat::GetProfileString(run.module_ini(), "RS232", "COM", "", 64), "/dev/ttyUSB3");
    // Two runs at once never share a file.
    plat::PrivateBoardCopy other(ModuleIni(), "/dev/serial/by-id/usb-X");
    ASSERT_TRUE(other.ok()) << other.error();
    EXPECT_NE(other.module_ini(), run.module_ini());
    EXPECT_EQ(plat::GetProfileString(other.module_ini(), "RS232", "COM", "", 64), "COM1");
  }
  EXPECT_FALSE(fs::exists(copy_dir));
  EXPECT_EQ(Snapshot(program_), before);
}

TEST_F(StateLayout, BoardFilesThatCannotBeReadGiveAnErrorNotAnEmptyCopy) {
  plat::PrivateBoardCopy run((root_ / "nowhere/Modul.ini").string(), "COM3");
  EXPECT_FALSE(run.ok());
  EXPECT_NE(run.error().find("cannot copy the board files"), std::string::npos) << run.error();
}

}  // namespace
