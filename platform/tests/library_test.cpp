// Loading libraries by path and naming them the way code and ini files do.
#include "platform/library.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/temp_dir.h"

namespace {

// A final ".dll" in any of the spellings here becomes ".so", a name without an extension gets
// ".so", and another extension stays, as in "a.dll.bak". The dot in "dir.d/name" belongs to the
// folder and does not count as an extension. Mapping and safety are separate: an unsafe name is
// still mapped, so callers have to ask for both.
TEST(LibraryNames, FileNameAndSafety) {
  struct {
    const char* name;
    const char* file;
    bool safe;
  } cases[] = {
      {"HLVCmd.dll", "HLVCmd.so", true},   {"SERLNKX.DLL", "SERLNKX.so", true},
      {"Net.Dll", "Net.so", true},         {"N", "N.so", true},
      {"HLVDm.so", "HLVDm.so", true},      {"lib.v2.so", "lib.v2.so", true},
      {"a.dll.bak", "a.dll.bak", true},    {"dir.d/name", "dir.d/name.so", false},
      {"../evil.dll", "../evil.so", false}, {"sub\\x.dll", "sub\\x.so", false},
      {"/abs/x.dll", "/abs/x.so", false},  {"a..b.dll", "a..b.so", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat::LibraryFileName(c.name), c.file) << c.name;
    EXPECT_EQ(plat::IsSafeLibraryName(c.name), c.safe) << c.name;
  }
  // The length is given because a plain literal would end at the zero byte and be tested as the
  // harmless name "x".
  EXPECT_FALSE(plat::IsSafeLibraryName(std::string("x\0/y.so", 7)));
}

TEST(LibraryNames, DirectoryOf) {
  EXPECT_EQ(plat::DirectoryOf("/opt/fl/HLVDm.so"), "/opt/fl");
  EXPECT_EQ(plat::DirectoryOf("/HLVDm.so"), "/");
  EXPECT_EQ(plat::DirectoryOf("HLVDm.so"), "");
  // A backslash separates folders too, and those in the result are not converted.
  EXPECT_EQ(plat::DirectoryOf("Target\\KELBOARD\\Modul.ini"), "Target\\KELBOARD");
}

TEST(LibraryLoad, ErrorsTellMissingFromNotALibrary) {
  plat::LoadError err;
  EXPECT_EQ(plat::LoadLibraryFile("/nonexistent/dir/HLVCmd.so", &err), nullptr);
  EXPECT_EQ(err.code, ENOENT);
  EXPECT_FALSE(err.text.empty());

  const plat::testing::TempDir scratch("fllib");
  const std::string fake = scratch.Write("SERLNKX.so", "this is not an ELF file\n");
  // Emptied so that the code and text checked below must come from the second load.
  err = {};
  EXPECT_EQ(plat::LoadLibraryFile(fake, &err), nullptr);
  EXPECT_EQ(err.code, ENOEXEC);
  EXPECT_FALSE(err.text.empty());
}

TEST(LibraryLoad, LoadsLooksUpAndFindsLoadedModules) {
  // The platform library itself is loaded into this test and lies in the program directory.
  const std::string path = plat::LoadedModulePath("LIBFLPLATFORM.SO");
  // The name was asked for in capitals and the file is in lower case, so the lookup ignores case.
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(std::filesystem::path(path).filename(), "libflplatform.so");
  // The address of a function inside the library is enough to find the file it was loaded from.
  EXPECT_EQ(plat::ModulePathOf(reinterpret_cast<const void*>(&plat::LibraryFileName)), path);
  EXPECT_EQ(plat::ModulePathOf(reinterpret_cast<const void*>(&plat::LibraryFileName)),
            std::filesystem::canonical(FIRMLIFT_PROGRAM_DIR "/libflplatform.so").string());
  EXPECT_EQ(plat::LoadedModulePath("HLVCmd.so"), "");

  // Filled with old values to show that a successful load sets the code back to 0.
  plat::LoadError err{99, "stale"};
  plat::LibHandle lib = plat::LoadLibraryFile(path, &err);
  ASSERT_NE(lib, nullptr) << err.text;
  EXPECT_EQ(err.code, 0);
  // Hidden symbols stay hidden; a missing export is null.
  EXPECT_EQ(plat::GetExport(lib, "NoSuchExport"), nullptr);
  plat::FreeLibraryFile(lib);
  // Null is accepted, so a caller can free the result of a failed load without a check.
  plat::FreeLibraryFile(nullptr);

  // Static, so that its address lies within the test program's own image; a stack variable would
  // belong to no module.
  static int in_test_binary = 0;
  EXPECT_EQ(plat::ModulePathOf(&in_test_binary), plat::ExecutablePath());
  EXPECT_EQ(std::filesystem::path(plat::ExecutablePath()).filename(), "platform_tests");
}

}  // namespace
