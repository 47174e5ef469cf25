// Binding the download manager: the failure text the user sees and the rule
// that every one of the ten exports must be present.
#include <gtest/gtest.h>

#include <cerrno>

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

}  // namespace
