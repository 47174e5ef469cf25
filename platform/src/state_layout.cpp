// The user's state folders.
#include "platform/state_layout.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/paths.h"

namespace plat {

namespace fs = std::filesystem;

namespace {

std::string StateFolder(const char* name) {
  const std::string dir = UserStateRoot() + name + "/";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace

bool FileWritable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // A file without any write bit counts as read-only even for root.
  return (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

std::string MakeTempFolder(const std::string& prefix) {
  std::error_code ec;
  std::string pattern = (fs::temp_directory_path(ec) / (prefix + "XXXXXX")).string();
  if (ec || ::mkdtemp(pattern.data()) == nullptr) return "";
  return pattern + "/";
}

std::string UserStateRoot() { return StateDir() + "firmlift/"; }

std::string PackageDir() { return StateFolder("dup"); }

std::string ArchiveDir() { return StateFolder("zip"); }

}  // namespace plat
