/*
 * Walks a path one component at a time from a held base descriptor, so each lookup starts at an
 * already opened folder. Open must succeed first; MakeDirs and CreateFile then share OpenDirs, and
 * CreateFile returns an owning descriptor whose number WriteAll can take. Failures come back as
 * false or an invalid descriptor, with a text in error except from WriteAll.
 */
#include "updater/package/confined_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace package {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

namespace {

// Reads errno, so it has to run before another call can change it.
std::string Why(const std::string& what, const std::string& name) {
  return what + " \"" + name + "\": " + std::strerror(errno);
}

}  // namespace

bool ConfinedDir::Open(const std::string& base, std::string* error) {
  base_ = UniqueFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_.valid()) *error = Why("cannot open folder", base);
  return base_.valid();
}

// Starts from a duplicate because each step closes the descriptor it replaces, and base_ must stay
// open for later calls. A count of 0 yields the base folder.
UniqueFd ConfinedDir::OpenDirs(const std::vector<std::string>& parts, size_t count, std::string* error) const {
  UniqueFd dir(::dup(base_.get()));
  if (!dir.valid()) {
    *error = Why("cannot open folder", ".");
    return {};
  }
  for (size_t i = 0; i < count; ++i) {
    const char* name = parts[i].c_str();
    if (::mkdirat(dir.get(), name, 0777) != 0 && errno != EEXIST) {
      *error = Why("cannot create folder", parts[i]);
      return {};
    }
    // O_NOFOLLOW: a link in place of the folder is refused, not followed.
    UniqueFd next(::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      *error = Why("cannot enter folder", parts[i]);
      return {};
    }
    dir = std::move(next);
  }
  return dir;
}

bool ConfinedDir::MakeDirs(const std::vector<std::string>& parts, std::string* error) const {
  return OpenDirs(parts, parts.size(), error).valid();
}

UniqueFd ConfinedDir::CreateFile(const std::vector<std::string>& parts, std::string* error) const {
  if (parts.empty()) {
    *error = "empty file name";
    return {};
  }
  // For parts {"a", "b.txt"} the count is 1: "a" is made and entered, "b.txt" is left for openat.
  UniqueFd dir = OpenDirs(parts, parts.size() - 1, error);
  if (!dir.valid()) return {};
  // O_NONBLOCK: a pipe planted under the name must not stall the unpack.
  UniqueFd file(::openat(dir.get(), parts.back().c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  struct stat st {};
  if (!file.valid() || ::fstat(file.get(), &st) != 0) {
    *error = Why("cannot create file", parts.back());
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    *error = "not a regular file: \"" + parts.back() + "\"";
    return {};
  }
  return file;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      // Interrupted before any byte was written, so the same range is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace package
