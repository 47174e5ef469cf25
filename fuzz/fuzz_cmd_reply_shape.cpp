// A reply of any length and content to any command: the reading never reads
// or writes outside the 256-byte buffer (the reply is copied into one of
// exactly that size), and a reply put right is one byte longer, never more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cmd/protocol/reply_shape.h"

// Input: command, the list bytes still awaited (low byte), then the reply.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  constexpr size_t kBuffer = 256;
  const size_t n = size - 2 > kBuffer ? kBuffer : size - 2;
  auto reply = std::make_unique<uint8_t[]>(kBuffer);
  std::memcpy(reply.get(), data + 2, n);
  size_t count = n;
  const hlvcmd::ReplyReading reading =
      hlvcmd::ReadReply(data[0], reply.get(), &count, hlvcmd::ReplyContext{size_t{data[1]} * 3});
  if (reading == hlvcmd::ReplyReading::kRecovered ? count != n + 1 : count != n) std::abort();
  if (count > kBuffer) std::abort();
  return 0;
}
