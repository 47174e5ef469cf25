// The user's state folders.
#include "platform/state_layout.h"

#include <filesystem>
#include <system_error>

#include "platform/paths.h"

namespace plat {

namespace {

std::string StateFolder(const char* name) {
  const std::string dir = UserStateRoot() + name + "/";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace

std::string UserStateRoot() { return StateDir() + "firmlift/"; }

std::string PackageDir() { return StateFolder("dup"); }

std::string ArchiveDir() { return StateFolder("zip"); }

}  // namespace plat
