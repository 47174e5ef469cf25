// Writable state for a program directory that may be read-only.
#include "platform/state_layout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/paths.h"

namespace plat {

namespace fs = std::filesystem;

namespace {

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// One line per file below `dir`: size, modification time and relative path,
// sorted; empty when the folder cannot be read.
std::string DescribeFolder(const fs::path& dir) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const long long mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    lines.push_back(std::to_string(st.st_size) + " " + std::to_string(mtime_ns) + " " +
                    fs::relative(it->path(), dir, ec).string());
  }
  if (ec || lines.empty()) return "";
  std::sort(lines.begin(), lines.end());
  std::string text = "source " + dir.string() + "\n";
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh copy of `from` in a new folder beside `to`, then swapped in: a
// copy that breaks half-way never replaces a good one.
bool ReplaceWithCopy(const fs::path& from, const fs::path& to, const std::string& origin) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  std::string tmpl = (to.parent_path() / ("." + to.filename().string() + ".XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return false;
  const fs::path fresh = tmpl;
  fs::copy(from, fresh, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  // The copies keep the package's permissions; the user must be able to write them.
  for (fs::recursive_directory_iterator it(fresh, ec), end; !ec && it != end; it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
  bool ok = !ec;
  if (ok) {
    std::ofstream out(fresh / kOriginFile, std::ios::binary | std::ios::trunc);
    out << origin;
    ok = static_cast<bool>(out.flush());
  }
  if (ok && fs::exists(to, ec)) {
    std::string old_tmpl = (to.parent_path() / ("." + to.filename().string() + ".old.XXXXXX")).string();
    ok = ::mkdtemp(old_tmpl.data()) != nullptr;
    if (ok) {
      const fs::path old = fs::path(old_tmpl) / "x";
      fs::rename(to, old, ec);
      ok = !ec;
      if (ok) {
        fs::rename(fresh, to, ec);
        ok = !ec;
        if (!ok) fs::rename(old, to, ec);  // put the previous copy back
      }
      fs::remove_all(old_tmpl, ec);
    }
  } else if (ok) {
    fs::rename(fresh, to, ec);
    ok = !ec;
  }
  if (!ok) fs::remove_all(fresh, ec);
  return ok;
}

// `name` below the program directory, or below the user's state root when the
// program directory is read-only (created there).
std::string StateFolder(const std::string& program_dir, const char* name) {
  if (DirectoryWritable(program_dir)) return WithSlash(program_dir) + name + "/";
  const std::string dir = UserStateRoot() + name + "/";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

}  // namespace

bool DirectoryWritable(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return (st.st_mode & 0222) != 0 && ::access(dir.c_str(), W_OK) == 0;
}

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

std::string WritableModuleIni(const std::string& program_dir) {
  const std::string own = WithSlash(program_dir) + kModuleIniPath;
  if (DirectoryWritable(program_dir)) return own;
  const fs::path source = fs::path(own).parent_path();
  const fs::path copy = fs::path(UserStateRoot() + kModuleIniPath).parent_path();
  const std::string origin = DescribeFolder(source);
  if (origin.empty()) return own;
  const fs::path ini = copy / fs::path(own).filename();
  std::error_code ec;
  if (ReadText(copy / kOriginFile) == origin && fs::is_regular_file(ini, ec)) return ini.string();
  return ReplaceWithCopy(source, copy, origin) ? ini.string() : own;
}

std::string PackageDir(const std::string& program_dir) { return StateFolder(program_dir, "dup"); }

std::string ArchiveDir(const std::string& program_dir) { return StateFolder(program_dir, "zip"); }

}  // namespace plat
