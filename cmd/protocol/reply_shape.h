#pragma once
// How long each reply of the flash program is, read from its own fields, and
// what to make of one that is shorter. A character lost on the line breaks
// the block check unless it was a 0x00, which changes nothing in an XOR: such
// a reply arrives acknowledged and one byte short. Where only one place of
// the lost 0x00 gives the reply its length, it is put back; where several do,
// the reply cannot be read.
#include <cstddef>
#include <cstdint>

namespace hlvcmd {

// A reply whose layout fixes no length: taken as it came.
constexpr size_t kAnyLength = static_cast<size_t>(-1);

// What a list continuation still has to bring, which decides its length.
struct ReplyContext {
  size_t stream_left = 0;
};

// The length of reply `r` (`n` bytes) to `command`. A field the reply is too
// short to hold counts as what it would need to hold it.
size_t ExpectedReplyLength(uint8_t command, const uint8_t* r, size_t n, const ReplyContext& context);

enum class ReplyReading {
  kWhole,      // the length fits, or the layout fixes none
  kRecovered,  // one byte short, one place for the lost 0x00: put back
  kAmbiguous,  // one byte short, several places for the lost 0x00
  kShort,      // shorter than any reading explains
};

// Reads the `*count` bytes of `reply` (room for 256) that answer `command`.
// kRecovered inserts the 0x00 and raises `*count` by one.
ReplyReading ReadReply(uint8_t command, uint8_t* reply, size_t* count, const ReplyContext& context);

// True when this command's status "request incomplete" means the board
// refused the request as it came and did nothing; the request may go again.
bool RefusalMeansNothingDone(uint8_t command);

}  // namespace hlvcmd
