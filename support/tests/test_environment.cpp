// Every test runs with its per-user folders (state, data, trash) in a
// temporary folder, so nothing lands in the real home.
#include <cstdlib>
#include <string>

#include "test_files.h"

namespace {

struct private_home {
  private_home() {
    const std::string home = support_test::MakeTempDir("home");
    setenv("XDG_STATE_HOME", (home + "state").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "config").c_str(), 1);
  }
};

const private_home g_home;

}  // namespace
