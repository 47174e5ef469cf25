// Every test runs with its per-user folders (state, data, trash) and its
// temporary folders in one private folder, removed when the program ends, so
// nothing lands in the real home.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_files.h"

namespace {

struct private_home {
  private_home() {
    const std::string home = support_test::MakeTempDir("home");
    setenv("XDG_STATE_HOME", (home + "state").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "config").c_str(), 1);
    std::filesystem::create_directories(home + "tmp");
    setenv("TMPDIR", (home + "tmp").c_str(), 1);
    home_ = home;
  }
  ~private_home() {
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
  }
  std::string home_;
};

const private_home g_home;

}  // namespace
