// Folders, free space, the trash, affinity and the current directory.
#include "platform/paths.h"

#include <fstream>
#include <sstream>

#include "platform/library.h"
#include "temp_home.h"

namespace fs = std::filesystem;

namespace {

using Paths = TempHome;

TEST_F(Paths, FoldersEndInSlash) {
  EXPECT_EQ(plat::StateDir(), (root_ / "state").string() + "/");
  ::setenv("XDG_STATE_HOME", "relative/ignored", 1);  // only absolute paths count
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    // The relative value is passed over and the default below HOME is used. The variable was
    // changed after the first call, so StateDir reads the environment anew each time.
    EXPECT_EQ(plat::StateDir(), std::string(home) + "/.local/state/");
  }
  EXPECT_EQ(plat::StateDir().find("relative"), std::string::npos);
  EXPECT_EQ(plat::ProgramDir(), plat::DirectoryOf(plat::ExecutablePath()) + "/");
}

TEST_F(Paths, FreeSpaceOfExistingAndNotYetExistingPaths) {
  std::optional<uint64_t> here = plat::FreeSpace(root_.string());
  ASSERT_TRUE(here.has_value());
  EXPECT_GT(*here, 0u);
  // Neither the file nor its two folders exist, yet an answer is expected, so a log's space can be
  // checked before its folder is created.
  EXPECT_EQ(plat::FreeSpace((root_ / "not/yet/there.log").string()).has_value(), true);
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Trashes the same file name twice. The content goes to files/ and a description to info/, and on
// a clash the number is put before the extension: "pack%1.hex" becomes "pack%1.2.hex".
TEST_F(Paths, MoveToTrashWritesFilesAndInfoWithUniqueNames) {
  const fs::path trash = root_ / "data/Trash";
  // The blank here and the percent sign in the file name test the escaping: Path= has them as %20
  // and %25, while the names in files/ and info/ stay unescaped.
  const fs::path work = root_ / "dup dir";
  fs::create_directories(work);
  for (int round = 0; round < 2; ++round) {
    std::ofstream(work / "pack%1.hex") << "round " << round;
    ASSERT_TRUE(plat::MoveToTrash((work / "pack%1.hex").string()));
    EXPECT_FALSE(fs::exists(work / "pack%1.hex"));
  }
  EXPECT_EQ(ReadAll(trash / "files/pack%1.hex"), "round 0");
  EXPECT_EQ(ReadAll(trash / "files/pack%1.2.hex"), "round 1");
  const std::string info = ReadAll(trash / "info/pack%1.hex.trashinfo");
  // rfind from position 0 can match only at the start, so this is a "begins with" test.
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
  EXPECT_NE(info.find("Path=" + (root_ / "dup%20dir/pack%251.hex").string() + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("\nDeletionDate="), std::string::npos);
  EXPECT_TRUE(fs::exists(trash / "info/pack%1.2.hex.trashinfo"));
  // Nothing there: false, and no stray info file.
  EXPECT_FALSE(plat::MoveToTrash((work / "gone.txt").string()));
  EXPECT_FALSE(fs::exists(trash / "info/gone.txt.trashinfo"));
}

TEST(Affinity, MasksAndRoundTrip) {
  uint64_t process = 0, system = 0;
  ASSERT_TRUE(plat::GetAffinityMasks(&process, &system));
  ASSERT_NE(process, 0u);
  // No bit may be set for the process that the system mask lacks.
  EXPECT_EQ(process & ~system, 0u);
  EXPECT_FALSE(plat::SetProcessAffinity(0));
  // Adding 1 to the complement gives the two's complement negative, which shares just the lowest
  // set bit: 1100 & 0100 = 0100.
  const uint64_t first = process & (~process + 1);  // lowest allowed processor
  ASSERT_TRUE(plat::SetProcessAffinity(first));
  uint64_t now = 0;
  ASSERT_TRUE(plat::GetAffinityMasks(&now, nullptr));
  EXPECT_EQ(now, first);
  // Affinity holds for the whole test process, so the old mask is put back for the tests that
  // follow.
  EXPECT_TRUE(plat::SetProcessAffinity(process));
}

TEST_F(Paths, CurrentDirectory) {
  const std::string before = plat::CurrentDir();
  ASSERT_TRUE(plat::SetCurrentDir(root_.string()));
  // Compared with the canonical path because the system reports the current directory with
  // symbolic links resolved.
  EXPECT_EQ(fs::path(plat::CurrentDir()), fs::canonical(root_));
  EXPECT_FALSE(plat::SetCurrentDir((root_ / "missing").string()));
  // Goes back because the current directory is shared by the whole process and the test's folder
  // is temporary.
  ASSERT_TRUE(plat::SetCurrentDir(before));
}

}  // namespace
