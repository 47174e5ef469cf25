// Binding the download manager: the failure text the user sees, the rule
// that every one of the ten exports must be present, and the optional
// exports that never decide the binding.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "updater/binding/halvor_burnsuite.h"

namespace {

TEST(DmBinding, MissingLibraryRecordsTheSystemCode) {
  EXPECT_FALSE(burnsuite::LoadDmLibrary("/nonexistent-firmlift-dir/"));
  EXPECT_EQ(burnsuite::LoadErrorCode(), ENOENT);
  EXPECT_EQ(burnsuite::BindingFailureText(), "FlashDll not loaded!\r\nError: 2");
}

TEST(DmBinding, LibraryWithoutFreeMemoryFailsTheBinding) {
  EXPECT_FALSE(burnsuite::LoadDmLibrary(FAKE_DM_PARTIAL_DIR));
  EXPECT_NE(burnsuite::Dm().DmLogin, nullptr) << "the library stays loaded";
  EXPECT_EQ(burnsuite::Dm().DmFreeMemory, nullptr);
  burnsuite::UnloadDmLibrary();
}

// The binding a front end holds: only the ten decide it; the read-back
// exports are there when the library has them.
TEST(DmBinding, OnlyTheTenRequiredExportsDecideTheBinding) {
  struct Case {
    const char* what;
    std::string dir;
    bool ok;
    const char* failure_text;  // when not ok
    bool can_read_back;
  };
  const Case cases[] = {
      {"no library", "/nonexistent-firmlift-dir/", false, "FlashDll not loaded!\r\nError: 2", false},
      {"DmFreeMemory missing", FAKE_DM_PARTIAL_DIR, false, "FlashDll not loaded!\r\nError: 0", false},
      {"the ten without read-back", FAKE_DM_SCRIPTED_DIR, true, "", false},
      {"the real download manager", FIRMLIFT_PROGRAM_DIR, true, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const burnsuite::DmLibrary lib(c.dir);
    EXPECT_EQ(lib.ok(), c.ok) << lib.error_text();
    if (!c.ok) {
      EXPECT_EQ(lib.FailureText(), c.failure_text);
    }
    const burnsuite::DmEntryPoints& dm = lib.entry_points();
    EXPECT_EQ(dm.CanReadBack(), c.can_read_back);
    EXPECT_EQ(dm.DmStopCurrentThread != nullptr, c.can_read_back);
  }
}

}  // namespace
