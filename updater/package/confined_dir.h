#pragma once
// Writing below one folder without ever leaving it: every step goes through
// a directory descriptor and refuses symbolic links, so a link planted
// inside the folder (or raced in) cannot redirect a write.
#include <string>
#include <vector>

namespace package {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

class ConfinedDir {
 public:
  // Opens the base folder (which must exist).
  bool Open(const std::string& base, std::string* error);
  // Creates the folders `parts` below the base as needed.
  bool MakeDirs(const std::vector<std::string>& parts, std::string* error) const;
  // Creates (or truncates) the file `parts` below the base, making its
  // folders; the write end, or an invalid descriptor with `error` set.
  UniqueFd CreateFile(const std::vector<std::string>& parts, std::string* error) const;

 private:
  UniqueFd OpenDirs(const std::vector<std::string>& parts, size_t count, std::string* error) const;

  UniqueFd base_;
};

// Writes all of `data`, repeating on short writes; false on error.
bool WriteAll(int fd, const char* data, size_t size);

}  // namespace package
