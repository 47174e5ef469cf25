// Folders, free space, the trash, processor affinity and the current directory.
#include "platform/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/library.h"

namespace plat {
namespace {

// An empty string becomes "/", so the result always ends in a slash and names can be appended
// directly.
std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  // A relative HOME is ignored in favour of the user database, so that derived folders do not
  // depend on the current directory.
  if (home != nullptr && home[0] == '/') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/tmp";
}

// An XDG base directory: the variable when it holds an absolute path, else the fallback below $HOME.
std::string XdgDir(const char* variable, const char* fallback) {
  const char* v = std::getenv(variable);
  if (v != nullptr && v[0] == '/') return WithSlash(v);
  return WithSlash(HomeDir() + "/" + fallback);
}

std::string AbsolutePath(const std::string& path) {
  std::string abs = (!path.empty() && path.front() == '/') ? path : WithSlash(CurrentDir()) + path;
  // Removes "." and ".." by text alone, so symlinks are not followed and MoveToTrash acts on the
  // link itself.
  return std::filesystem::path(abs).lexically_normal().string();
}

bool MakeDirs(const std::string& dir, mode_t mode) {
  std::error_code ec;
  bool created = std::filesystem::create_directories(dir, ec);
  if (ec) return false;
  if (created) (void)::chmod(dir.c_str(), mode);  // an existing folder keeps its permissions
  return true;
}

// Path= of a .trashinfo file: bytes outside the unreserved set are %-escaped.
std::string PercentEncode(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up from indexing kHex with a negative value; a space
  // gives %20, the byte 0xC3 gives %C3.
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                 c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// Claims a free name in the trash by creating its info file exclusively.
bool ClaimTrashName(const std::string& trash, const std::string& base, std::string* name, int* fd) {
  // "report.tar.gz" retries as "report.tar.2.gz"; a leading dot starts no extension, so ".profile"
  // retries as ".profile.2".
  size_t dot = base.find_last_of('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? base : base.substr(0, dot);
  std::string ext = (dot == std::string::npos || dot == 0) ? "" : base.substr(dot);
  for (int n = 1; n < 10000; ++n) {
    std::string candidate = n == 1 ? base : stem + "." + std::to_string(n) + ext;
    std::string info = trash + "info/" + candidate + ".trashinfo";
    // O_EXCL makes the check and the creation one step, so two processes cannot claim the same
    // name. On success the open descriptor passes to the caller, who must close it.
    int f = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (f >= 0) {
      struct stat st {};
      // lstat also sees a dangling symlink, which stat would report as missing.
      if (::lstat((trash + "files/" + candidate).c_str(), &st) == 0) {  // stale entry without info
        ::close(f);
        ::unlink(info.c_str());
        continue;
      }
      *name = candidate;
      *fd = f;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Across file systems: copy, then delete the original.
bool CopyThenDelete(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    // A partial copy is removed and the original stays in place.
    fs::remove_all(to, ec);
    return false;
  }
  fs::remove_all(from, ec);
  return !ec;
}

std::vector<int> ParseCpuList(const std::string& text) {
  // "0-3,6,8-9"
  std::vector<int> cpus;
  size_t pos = 0;
  while (pos < text.size()) {
    char* end = nullptr;
    long a = std::strtol(text.c_str() + pos, &end, 10);
    // No number at pos ends the list, so malformed text keeps the processors read so far.
    if (end == text.c_str() + pos) break;
    long b = a;
    pos = static_cast<size_t>(end - text.c_str());
    if (pos < text.size() && text[pos] == '-') {
      b = std::strtol(text.c_str() + pos + 1, &end, 10);
      pos = static_cast<size_t>(end - text.c_str());
    }
    // Bounded by the 64 bits of the mask, which keeps the caller's shift valid; "0-3,6" gives 0,
    // 1, 2, 3, 6.
    for (long c = a; c <= b && c < 64; ++c)
      if (c >= 0) cpus.push_back(static_cast<int>(c));
    if (pos < text.size() && text[pos] == ',') ++pos;
    else break;
  }
  return cpus;
}

uint64_t OnlineMask() {
  std::ifstream in("/sys/devices/system/cpu/online");
  std::string line;
  uint64_t mask = 0;
  if (std::getline(in, line))
    for (int c : ParseCpuList(line)) mask |= uint64_t{1} << c;
  // Without a usable list, the online processors are assumed to be numbered from 0 upwards.
  if (mask == 0) {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    for (long c = 0; c < n && c < 64; ++c) mask |= uint64_t{1} << c;
  }
  return mask;
}

}  // namespace

std::string ProgramDir() { return WithSlash(DirectoryOf(ExecutablePath())); }

std::string StateDir() { return XdgDir("XDG_STATE_HOME", ".local/state"); }

std::string ConfigDir() { return XdgDir("XDG_CONFIG_HOME", ".config"); }

std::optional<uint64_t> FreeSpace(const std::string& path) {
  std::filesystem::path p = AbsolutePath(path);
  for (;;) {
    struct statvfs vfs {};
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
    if (::statvfs(p.c_str(), &vfs) == 0) return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    if (!p.has_relative_path()) return std::nullopt;
    // For a folder not created yet, its nearest existing ancestor answers: /data/new/x is tried as
    // /data/new, then /data. The root has no relative part, which ends the climb.
    p = p.parent_path();
  }
}

bool MoveToTrash(const std::string& path) {
  // Trailing slashes go first: with one, lstat would follow a symlink to its folder, and the base
  // name would be empty.
  std::string source = AbsolutePath(path);
  while (source.size() > 1 && source.back() == '/') source.pop_back();
  struct stat st {};
  // An empty path has by now turned into the current directory, so the argument itself is tested.
  if (path.empty() || ::lstat(source.c_str(), &st) != 0) return false;
  const std::string trash = XdgDir("XDG_DATA_HOME", ".local/share") + "Trash/";
  if (!MakeDirs(trash + "files", 0700) || !MakeDirs(trash + "info", 0700)) return false;

  std::string base = source.substr(source.find_last_of('/') + 1);
  if (base.empty() || base == "." || base == "..") return false;
  std::string name;
  int fd = -1;
  if (!ClaimTrashName(trash, base, &name, &fd)) return false;
  const std::string info_path = trash + "info/" + name + ".trashinfo";
  const std::string info = "[Trash Info]\nPath=" + PercentEncode(source) + "\nDeletionDate=" + Now() + "\n";
  bool ok = ::write(fd, info.data(), info.size()) == static_cast<ssize_t>(info.size());
  // close comes first in the expression so that it also runs after a short write.
  ok = (::close(fd) == 0) && ok;

  const std::string target = trash + "files/" + name;
  if (ok) {
    // rename cannot cross file systems and reports EXDEV; only that error leads to the copy.
    if (::rename(source.c_str(), target.c_str()) != 0)
      ok = errno == EXDEV && CopyThenDelete(source, target);
  }
  // The info file was written before the move, so a failed move must give the name back.
  if (!ok) ::unlink(info_path.c_str());
  return ok;
}

bool GetAffinityMasks(uint64_t* process_mask, uint64_t* system_mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return false;
  uint64_t mask = 0;
  // Processors numbered 64 and above have no bit in the result.
  for (int c = 0; c < 64; ++c)
    if (CPU_ISSET(c, &set)) mask |= uint64_t{1} << c;
  if (process_mask != nullptr) *process_mask = mask;
  if (system_mask != nullptr) *system_mask = OnlineMask();
  return true;
}

bool SetProcessAffinity(uint64_t mask) {
  // With processors 0 to 3 online the mask is 0xF, so 0x10 is refused, as is an empty mask.
  if (mask == 0 || (mask & ~OnlineMask()) != 0) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c = 0; c < 64; ++c)
    if (mask & (uint64_t{1} << c)) CPU_SET(c, &set);
  // The mask belongs to the process: every running thread gets it, and new
  // threads inherit it from their creator.
  if (::sched_setaffinity(0, sizeof set, &set) != 0) return false;
  // Pid 0 above set only the calling thread, so the others are walked by thread id. One may end
  // meanwhile, so their results are ignored.
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(tasks)) {
      if (e->d_name[0] == '.') continue;
      (void)::sched_setaffinity(static_cast<pid_t>(std::atoi(e->d_name)), sizeof set, &set);
    }
    ::closedir(tasks);
  }
  return true;
}

std::string CurrentDir() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

bool SetCurrentDir(const std::string& dir) { return !dir.empty() && ::chdir(dir.c_str()) == 0; }

}  // namespace plat
