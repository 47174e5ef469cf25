// Registry values in per-user files.
#include "platform/registry.h"

#include <fstream>

#include "platform/paths.h"
#include "temp_home.h"

namespace {

// Each backslash starts a new level: the levels become folders under the registry directory, and
// the last one becomes the .ini file name.
constexpr char kKey[] = "SOFTWARE\\Halvor\\Burnsuite\\Burnsuite3";

using Registry = TempHome;

TEST_F(Registry, FileMirrorsTheKeyPath) {
  EXPECT_EQ(plat::ConfigDir(), (root_ / "config").string() + "/");
  EXPECT_EQ(plat::RegistryKeyFile(kKey), (root_ / "config/firmlift/registry/SOFTWARE/Halvor/Burnsuite/Burnsuite3.ini").string());
  // A key containing .. gives an empty path, so it cannot name a file outside the registry folder;
  // a write through such a key returns false.
  EXPECT_EQ(plat::RegistryKeyFile("SOFTWARE\\..\\..\\etc"), "");
  EXPECT_FALSE(plat::RegistryWriteDword("..\\x", "v", 1));
}

TEST_F(Registry, RoundTripAndAbsentValues) {
  EXPECT_EQ(plat::RegistryReadDword(kKey, "Win2KPatch"), std::nullopt);  // no file yet
  ASSERT_TRUE(plat::RegistryWriteDword(kKey, "Win2KPatch", 1));
  ASSERT_TRUE(plat::RegistryWriteDword(kKey, "Max", 0xFFFFFFFFu));
  ASSERT_TRUE(plat::RegistryWriteString(kKey, "Name", "Kervo"));
  // Value names match regardless of case: stored as Win2KPatch, found as win2kpatch.
  EXPECT_EQ(plat::RegistryReadDword(kKey, "win2kpatch"), 1u);
  EXPECT_EQ(plat::RegistryReadDword(kKey, "Max"), 0xFFFFFFFFu);
  EXPECT_EQ(plat::RegistryReadString(kKey, "Name"), "Kervo");
  EXPECT_EQ(plat::RegistryReadDword(kKey, "Other"), std::nullopt);
  // A stored 0 must read back as 0, not as nullopt, or callers could not tell it from an absent
  // value.
  ASSERT_TRUE(plat::RegistryWriteDword(kKey, "Win2KPatch", 0));
  EXPECT_EQ(plat::RegistryReadDword(kKey, "Win2KPatch"), 0u);
}

TEST_F(Registry, UnreadableValueCountsAsAbsent) {
  const std::string file = plat::RegistryKeyFile(kKey);
  // Creates the key's folders too; ofstream makes no directories itself.
  ASSERT_TRUE(plat::RegistryWriteString(kKey, "Seed", "x"));
  std::ofstream(file, std::ios::binary) << "[Values]\nWin2KPatch=\n";
  EXPECT_EQ(plat::RegistryReadDword(kKey, "Win2KPatch"), std::nullopt);
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);  // a folder where the file should be
  EXPECT_EQ(plat::RegistryReadDword(kKey, "Win2KPatch"), std::nullopt);
}

}  // namespace
