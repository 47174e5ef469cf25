#pragma once
// Buffered byte input from a file descriptor or from memory: one system call
// per buffer, not per byte.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dm {

class ByteInput {
 public:
  // Reads `fd` (not owned) holding `total` bytes.
  ByteInput(int fd, uint64_t total);
  ByteInput(const uint8_t* data, size_t size);

  // The next byte, or -1 at the end (or on a read error).
  int Get() {
    if (pos_ == end_ && !Refill()) return -1;
    ++consumed_;
    return *pos_++;
  }
  uint64_t consumed() const { return consumed_; }
  uint64_t total() const { return total_; }

 private:
  bool Refill();

  int fd_ = -1;
  uint64_t total_ = 0;
  uint64_t consumed_ = 0;
  std::vector<uint8_t> buffer_;
  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
};

}  // namespace dm
