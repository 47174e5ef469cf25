/*
 * Checks how COM names become numbers and devices, and which ports are listed. The tests supply
 * mappings in two ways: FIRMLIFT_COM_MAP, set through ScopedEnv, and a comports.ini written by
 * MapFile and found through XDG_CONFIG_HOME or HOME. Both helpers undo their work on destruction,
 * so they must live until the last lookup. MapFile is declared first, so the variables are
 * restored before its folder is removed.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "platform/serial.h"
#include "pty_pair.h"

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // A nullopt value unsets the variable. The old value is copied into a string because setenv may
  // invalidate the pointer from getenv. Only the pointer to name is kept, so it must outlive the
  // object, as a string literal does.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  // A copy would restore the variable a second time, possibly over a newer setting.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A name no other test process uses at the same time (ctest runs them in parallel).
std::string UniqueName(const std::string& what) {
  // The process id separates parallel processes; the test's name separates tests within one
  // process.
  return "com_map_test_" + what + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
         std::to_string(::getpid());
}

// A private config folder holding a firmlift/comports.ini.
class MapFile {
 public:
  explicit MapFile(const std::string& ini_text)
      : dir_(std::filesystem::path(FIRMLIFT_BINARY_DIR) / UniqueName("config")) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "firmlift");
    // The temporary stream closes at the end of this statement, so the text is written out before
    // a lookup reads it.
    std::ofstream(dir_ / "firmlift" / "comports.ini") << ini_text;
  }
  ~MapFile() { std::filesystem::remove_all(dir_); }
  std::string dir() const { return dir_.string(); }

 private:
  std::filesystem::path dir_;
};

TEST(ComPortNumber, ParsesWindowsPortNames) {
  const std::pair<const char*, int> cases[] = {
      {"COM3", 3},    {"com3", 3},   {"Com12", 12}, {"\\\\.\\COM3", 3}, {"\\\\.\\com256", 256}, {" COM7 ", 7},
      {"COM", 0},     {"COM0", 0},   {"COM3x", 0},  {"COM-1", 0},       {"LPT1", 0},            {"/dev/ttyS0", 0},
      {"", 0},        {"\\\\.\\", 0}, {"COM123456", 0},
  };
  for (const auto& [name, number] : cases) EXPECT_EQ(plat::ComPortNumber(name), number) << name;
}

TEST(ResolveComPort, EnvironmentBeatsFileBeatsAutomatic) {
  const MapFile file("[Ports]\nCOM3=/dev/file3\n com4 = /dev/file4\nCOM4=/dev/second4\n\\\\.\\COM6=/dev/file6\n");
  ScopedEnv xdg("XDG_CONFIG_HOME", file.dir());
  ScopedEnv env("FIRMLIFT_COM_MAP", "COM3=/dev/pts/env3; com5 = /dev/env5 ;junk;COM8=;COM3=/dev/later3");
  // The automatic rows test the ends of each range: COM1 to COM32 are ttyS0 to ttyS31, COM33 to
  // COM48 are ttyUSB0 to ttyUSB15, and COM49 to COM256 are ttyACM0 to ttyACM207 (256 - 49 = 207).
  // COM257 lies past the last range and gives an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"COM3", "/dev/pts/env3"},   // in both maps: the environment wins; its first entry counts
      {"COM4", "/dev/file4"},      // file only; first occurrence
      {"COM5", "/dev/env5"},       // blanks and case in the environment entry
      {"\\\\.\\com6", "/dev/file6"},
      {"COM8", "/dev/ttyS7"},      // an empty mapping falls through to the automatic map
      {"COM1", "/dev/ttyS0"},      {"COM32", "/dev/ttyS31"},  {"COM33", "/dev/ttyUSB0"},
      {"COM48", "/dev/ttyUSB15"},  {"COM49", "/dev/ttyACM0"}, {"COM256", "/dev/ttyACM207"},
      {"COM257", ""},              {"LPT1", ""},
      {"/dev/custom", "/dev/custom"},
      // A device path from the module ini arrives with the libraries' prefix.
      {"\\\\.\\/dev/serial/by-id/usb-X-if00-port0", "/dev/serial/by-id/usb-X-if00-port0"},
  };
  for (const auto& [name, device] : cases) EXPECT_EQ(plat::ResolveComPort(name), device) << name;
}

TEST(ResolveComPort, MapFileFallsBackToHomeConfig) {
  const MapFile file("[ports]\nCOM9=/dev/home9\n");
  const std::string home = std::filesystem::path(FIRMLIFT_BINARY_DIR) / UniqueName("home");
  std::filesystem::create_directories(home);
  // Creating the link throws if something already has that name, so a leftover goes first.
  std::filesystem::remove(home + "/.config");
  // The link makes $HOME/.config/firmlift/comports.ini lead to the file that MapFile wrote.
  std::filesystem::create_directory_symlink(file.dir(), home + "/.config");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv h("HOME", home);
    ScopedEnv env("FIRMLIFT_COM_MAP", std::nullopt);
    EXPECT_EQ(plat::ResolveComPort("COM9"), "/dev/home9");
  }
  // This removes the link but does not follow it; the folder behind it is left to MapFile's
  // destructor.
  std::filesystem::remove_all(home);
}

TEST(ListComPorts, ListsMappedDevicesThatExistInOrder) {
  PtyPair a, b, c;
  const MapFile file("[Ports]\nCOM92=" + b.slave() + "\nCOM90=/dev/shadowed\n");
  ScopedEnv xdg("XDG_CONFIG_HOME", file.dir());
  ScopedEnv env("FIRMLIFT_COM_MAP",
                "COM95=" + c.slave() + ";COM90=" + a.slave() + ";COM91=/dev/ttyFirmliftMissing");
  const std::vector<plat::ComPortEntry> ports = plat::ListComPorts();

  std::map<int, plat::ComPortEntry> by_number;
  // emplace keeps the first entry for a number, so a repeated number leaves the map smaller than
  // the list, which the size check catches.
  for (const auto& e : ports) by_number.emplace(e.number, e);
  ASSERT_EQ(by_number.size(), ports.size()) << "a number listed twice";
  // ASSERT ends the test here if the entry is missing; otherwise at(90) below would throw.
  ASSERT_EQ(by_number.count(90), 1u);
  EXPECT_EQ(by_number.at(90).name, "COM90");
  EXPECT_EQ(by_number.at(90).device, a.slave());  // the environment's entry, not the file's
  EXPECT_NE(by_number.at(90).description.find("FIRMLIFT_COM_MAP"), std::string::npos);
  ASSERT_EQ(by_number.count(92), 1u);
  EXPECT_EQ(by_number.at(92).device, b.slave());
  EXPECT_NE(by_number.at(92).description.find("comports.ini"), std::string::npos);
  EXPECT_EQ(by_number.count(95), 1u);
  EXPECT_EQ(by_number.count(91), 0u);  // device missing
  EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(), [](const auto& x, const auto& y) { return x.number < y.number; }));
}

}  // namespace
