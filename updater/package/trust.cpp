/*
 * Settles which signature rules hold on this machine and which public keys are trusted.
 * MachineTrust records the command-line choices, then ApplyPolicy adds what the policy file under
 * TrustDir says. A missing policy changes nothing, but an unreadable or malformed one leaves its
 * message in policy_error for the caller to act on. LoadTrustedKeys reads the .pub files of the
 * key folders and drops a folder or key for which WritableByOthers gives a reason, passing that
 * reason on as a warning.
 */
#include "updater/package/trust.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/paths.h"
#include "updater/package/manifest.h"
#include "updater/package/strict_ini.h"

namespace package {
namespace {

constexpr size_t kMaxPolicyBytes = 64 * 1024;

// A regular file of at most `limit` bytes; false when it cannot be read.
bool ReadSmallFile(int dir_fd, const char* name, size_t limit, std::string* text, int* error) {
  // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer; the regular-file
  // test below then turns the pipe away. A relative `name` is looked up in the folder behind
  // `dir_fd`.
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  *error = errno;
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= limit;
  *error = ok ? 0 : S_ISDIR(st.st_mode) ? EISDIR : EFBIG;
  if (ok) {
    text->assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    // read may return less than asked, so it repeats until the size fstat gave is reached. A file
    // that shrank meanwhile gives 0 bytes early and fails with EIO instead of leaving NULs at the
    // end.
    while (ok && got < text->size()) {
      const ssize_t n = ::read(fd, text->data() + got, text->size() - got);
      if (n <= 0) {
        *error = n < 0 ? errno : EIO;
        ok = false;
      } else {
        got += static_cast<size_t>(n);
      }
    }
  }
  ::close(fd);
  return ok;
}

// The length test turns away a file called just ".pub"; the ending is matched in lower case only.
bool EndsWithPub(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".pub") == 0; }

// An empty folder stays empty, since adding a slash would turn a relative path into one from the
// root.
std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

std::string Octal(mode_t mode) {
  char buf[8];
  // The mask drops the file type and leaves at most four digits: 0100664 becomes "0664".
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// Who else may write it: "" when only its owner (root or this user) may.
// A sticky folder (like /tmp) that holds a link or file on the way is fine:
// nobody but an entry's owner may replace that entry.
std::string OpenToOthers(const std::string& path, bool holder) {
  struct stat st {};
  // The walk in WritableByOthers writes the root as "", which stat would not accept.
  if (::stat(path.empty() ? "/" : path.c_str(), &st) != 0) return "";
  const std::string shown = path.empty() ? "/" : path;
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return shown + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return "";
  if (holder && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) return "";
  return shown + " can be written by others than its owner (mode " + Octal(st.st_mode) + ")";
}

void Warn(std::vector<std::string>* warnings, const std::string& what, const std::string& why) {
  if (warnings) warnings->push_back(what + " is not trusted: " + why + ".");
}

}  // namespace

// Returns why someone else could change what `path` leads to, or "" when it finds no reason. It
// follows the path part by part instead of asking for the resolved name, because each folder that
// holds a link on the way also decides where the path ends.
std::string WritableByOthers(const std::string& path) {
  std::vector<std::string> todo;  // parts still to walk, the next one last
  const auto push = [&](const std::string& p) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= p.size()) {
      size_t end = p.find('/', start);
      if (end == std::string::npos) end = p.size();
      parts.push_back(p.substr(start, end - start));
      start = end + 1;
    }
    // Parts go in reversed so that the next one is at the back: "/etc/keys" is stored as "keys",
    // "etc", "" and read from the end. A link's target thus comes before whatever followed the
    // link.
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  std::string at;  // the walk so far, no link in it; "" is the root
  if (path.empty() || path[0] != '/') {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return "the current folder cannot be examined";
    at = cwd;
    std::free(cwd);
    if (at == "/") at.clear();
  }
  push(path);
  int links = 0;
  while (!todo.empty()) {
    const std::string part = todo.back();
    todo.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root rfind finds nothing, and min turns that into erase(0) on an empty string, so
      // ".." stays at the root.
      at.erase(std::min(at.size(), at.rfind('/')));
      continue;
    }
    const std::string next = at + "/" + part;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) return "";
    if (!S_ISLNK(st.st_mode)) {
      at = next;
      continue;
    }
    // Whoever may write the folder holding a link may point it elsewhere.
    if (std::string why = OpenToOthers(at, true); !why.empty()) return why + ", and it holds the link " + next;
    // Counts links over the whole walk, so links that point at each other end at the 41st instead
    // of running forever.
    if (++links > 40) return next + " is a loop of links";
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    // readlink cuts a long target without saying so; a completely filled buffer is therefore
    // treated as a failure.
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return next + " cannot be read as a link";
    target.resize(static_cast<size_t>(n));
    // A relative target continues from the folder holding the link: for /a/l pointing to ../b,
    // `at` goes from "/a" to "" and then to "/b".
    if (target[0] == '/') at.clear();
    push(target);
  }
  if (std::string why = OpenToOthers(at, false); !why.empty()) return why;
  // Once a link was followed, the end may lie in a folder the caller never named, so that folder
  // is examined as well.
  if (links > 0) return OpenToOthers(at.substr(0, at.rfind('/')), true);
  return "";
}

std::string TrustDir() {
  const char* dir = std::getenv(kTrustDirVariable);
  // A variable that is set but empty counts as not set; DefaultKeyDirs applies the same test.
  return dir != nullptr && *dir != '\0' ? dir : kTrustDir;
}

std::vector<std::string> DefaultKeyDirs(const std::string& program_dir) {
  std::vector<std::string> dirs = {WithSlash(program_dir) + "keys/", WithSlash(TrustDir()) + "keys/"};
  const char* own = std::getenv(kTrustDirVariable);
  // Naming a trust folder through the variable leaves out the user's own key folder, so only the
  // program's keys and that folder's remain.
  if (own == nullptr || *own == '\0') dirs.push_back(plat::ConfigDir() + "firmlift/keys/");
  return dirs;
}

void ApplyPolicy(const std::string& policy_file, TrustSettings* trust) {
  std::string text;
  int error = 0;
  if (!ReadSmallFile(AT_FDCWD, policy_file.c_str(), kMaxPolicyBytes, &text, &error)) {
    // Having no policy is normal. Any other failure is recorded, so that a policy which exists but
    // cannot be read is not mistaken for none.
    if (error == ENOENT) return;
    trust->policy_error = "the policy " + policy_file + " cannot be read (" + std::strerror(error) +
                          "); make it readable for every user, or remove it";
    return;
  }
  const std::string accepted = "; it may hold only [Packages] with RequireSigned= yes, no, true, false, 1 or 0";
  const auto refuse = [&](const std::string& why) {
    trust->policy_error = "the policy " + policy_file + " is not understood: " + why + accepted;
  };
  std::string ini_error;
  const auto ini = ParseStrictIni(text, &ini_error);
  if (!ini) return refuse(ini_error);
  // Unknown sections are refused even when empty. With repeats already refused by ParseStrictIni,
  // one [Packages] section is all that can remain.
  for (size_t i = 0; i < ini->sections.size(); ++i)
    if (!SameName(ini->sections[i], "Packages"))
      return refuse("line " + std::to_string(ini->section_lines[i]) + ": unknown section [" + ini->sections[i] + "]");
  // At most one entry gets past the key check, as a second RequireSigned would be a repeat.
  // Nothing in `trust` but policy_error has been changed when a refusal happens.
  for (const IniEntry& e : ini->entries) {
    const std::string where = "line " + std::to_string(e.line) + ": ";
    if (!SameName(e.key, "RequireSigned")) return refuse(where + "unknown key " + e.key);
    bool required = false;
    if (SameName(e.value, "yes") || SameName(e.value, "true") || e.value == "1") required = true;
    else if (!SameName(e.value, "no") && !SameName(e.value, "false") && e.value != "0")
      return refuse(where + "RequireSigned=" + e.value + " is no yes or no");
    const std::string by = "the policy " + policy_file + " (RequireSigned=" + e.value + ")";
    // A policy adds to the options and takes nothing back: "no" leaves require_signed as it was,
    // and "yes" leaves unsigned_packages alone. Where an option has already decided, its name
    // stays as the reason.
    if (required && !trust->require_signed) {
      trust->require_signed = true;
      trust->required_by = by;
    } else if (!required && trust->unsigned_packages == UnsignedPackages::kRefuse) {
      trust->unsigned_packages = UnsignedPackages::kAllow;
      trust->allowed_by = by;
    }
  }
}

TrustSettings MachineTrust(const std::string& program_dir, bool require_signed_option,
                           UnsignedPackages unsigned_packages) {
  TrustSettings trust;
  trust.key_dirs = DefaultKeyDirs(program_dir);
  trust.unsigned_packages = unsigned_packages;
  if (unsigned_packages == UnsignedPackages::kAllow) trust.allowed_by = "--allow-unsigned";
  if (require_signed_option) {
    trust.require_signed = true;
    trust.required_by = "--require-signed";
  }
  // Must come after the options are stored, because ApplyPolicy looks at them to decide whether it
  // has anything to add.
  ApplyPolicy(WithSlash(TrustDir()) + kPolicyName, &trust);
  return trust;
}

std::vector<TrustedKey> LoadTrustedKeys(const std::vector<std::string>& key_dirs, std::vector<std::string>* warnings) {
  std::vector<TrustedKey> keys;
  for (const std::string& dir : key_dirs) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) continue;
    if (const std::string why = WritableByOthers(dir); !why.empty()) {
      Warn(warnings, "the key folder " + dir, why);
      ::closedir(d);
      continue;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d))
      if (EndsWithPub(e->d_name)) names.emplace_back(e->d_name);
    // readdir returns names in no fixed order; sorting makes the order of the keys, and of the
    // warnings, repeatable within a folder.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string file = WithSlash(dir) + name;
      std::string text, error;
      int read_error = 0;
      // Opened through the folder already held open, so renaming the folder during the loop does
      // not redirect the read. A file that cannot be read or parsed is passed over without a
      // warning.
      if (!ReadSmallFile(::dirfd(d), name.c_str(), kMaxManifestBytes, &text, &read_error)) continue;
      auto key = ParsePublicKey(text, &error);
      if (!key) continue;
      if (const std::string why = WritableByOthers(file); !why.empty()) {
        Warn(warnings, "the key file " + file, why);
        continue;
      }
      keys.push_back({std::move(*key), file});
    }
    ::closedir(d);
  }
  return keys;
}

}  // namespace package
