/*
 * Supplies bytes from a descriptor through a refilled buffer, or straight from caller memory,
 * which must outlive the object because it is not copied.
 */
#include "dm/hex/byte_input.h"

#include <unistd.h>

#include <cerrno>

namespace dm {

namespace {
constexpr size_t kBufferSize = 256 * 1024;
}

ByteInput::ByteInput(int fd, uint64_t total) : fd_(fd), total_(total), buffer_(kBufferSize) {}

ByteInput::ByteInput(const uint8_t* data, size_t size) : total_(size), pos_(data), end_(data + size) {}

bool ByteInput::Refill() {
  if (fd_ < 0) return false;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    // A signal interrupted the read before any data came, so it is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pos_ = buffer_.data();
    end_ = pos_ + n;
    return true;
  }
}

}  // namespace dm
