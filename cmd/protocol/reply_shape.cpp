#include "cmd/protocol/reply_shape.h"

#include <algorithm>
#include <cstring>

#include "cmd/protocol/wire_codes.h"

namespace hlvcmd {

namespace {

constexpr size_t kReplyMax = 256;
constexpr size_t kStatusReply = 2;  // command, status
constexpr size_t kListHeader = 4;   // command, status, count (2)
constexpr size_t kReadHeader = 6;   // command, status, count (2), two unused
constexpr size_t kChipListEntries = 50;
constexpr size_t kEntryBytes = 5;
constexpr size_t kAnnouncedBytes = 8;  // an erase list announces 8 bytes per entry

size_t Get16(const uint8_t* r) { return size_t{r[0]} | (size_t{r[1]} << 8); }

// A list's first reply: its header, then the list bytes the count announces.
size_t ListLength(const uint8_t* r, size_t n, size_t bytes_per_entry, size_t room) {
  if (n < kListHeader) return kListHeader;
  return kListHeader + std::min(Get16(r + 2) * bytes_per_entry, room);
}

}  // namespace

size_t ExpectedReplyLength(uint8_t command, const uint8_t* r, size_t n, const ReplyContext& context) {
  if (n == 0) return 1;
  // Another command's reply, or "command unknown": the callers judge byte 0.
  if (r[0] != command) return kAnyLength;
  if (n < kStatusReply) return kStatusReply;
  const uint8_t status = r[1];
  if (status == Byte(FlashStatus::kIncompleteRequest) && n == kStatusReply) return kStatusReply;
  switch (static_cast<FlashCommand>(command)) {
    case FlashCommand::kLogin: return 6;  // version (2), three bytes; no status
    case FlashCommand::kFindFlashLib: return 9;  // four identifiers; no status
    case FlashCommand::kSelectFlashLib:
    case FlashCommand::kProgram:
    case FlashCommand::kExit:
    case FlashCommand::kPassword:
    case FlashCommand::kSetBaseAddress: return kStatusReply;
    case FlashCommand::kEraseChip:
      return ListLength(r, n, kEntryBytes, kChipListEntries * kEntryBytes);
    case FlashCommand::kEraseSectors:
    case FlashCommand::kEraseBlocks: return ListLength(r, n, kAnnouncedBytes, kReplyMax - kListHeader);
    case FlashCommand::kSectorStatus:
      if (status == Byte(FlashStatus::kNoLibSelected)) return kStatusReply;
      return ListLength(r, n, kEntryBytes, kReplyMax - 1 - kListHeader);
    case FlashCommand::kEraseSectorsNext:
    case FlashCommand::kEraseBlocksNext:
      if (status == Byte(FlashStatus::kOk)) return kStatusReply;  // the list ended
      return kStatusReply + std::min(context.stream_left, kReplyMax - kStatusReply);
    case FlashCommand::kSectorStatusNext:
      if (status == Byte(FlashStatus::kOk)) return kStatusReply;
      return kStatusReply + std::min(context.stream_left, kReplyMax - 1 - kStatusReply);
    case FlashCommand::kReadFlash:
    case FlashCommand::kReadFlashNext:
      if (status != Byte(FlashStatus::kOk)) return kStatusReply;
      if (n < kReadHeader - 2) return kReadHeader;
      return kReadHeader + Get16(r + 2);
    default: return kAnyLength;
  }
}

ReplyReading ReadReply(uint8_t command, uint8_t* reply, size_t* count, const ReplyContext& context) {
  const size_t n = std::min(*count, kReplyMax);
  const size_t whole = ExpectedReplyLength(command, reply, n, context);
  if (whole == kAnyLength || whole == n) return ReplyReading::kWhole;
  // Where a lost 0x00 gives the reply its length. Putting it back right
  // after another 0x00 reads the same as before it: counted once.
  size_t fits = 0, place = 0;
  uint8_t candidate[kReplyMax];
  if (n + 1 <= kReplyMax) {
    for (size_t at = 1; at <= n; ++at) {
      if (at > 1 && reply[at - 1] == 0x00) continue;
      std::memcpy(candidate, reply, at);
      candidate[at] = 0x00;
      std::memcpy(candidate + at + 1, reply + at, n - at);
      if (ExpectedReplyLength(command, candidate, n + 1, context) != n + 1) continue;
      ++fits;
      place = at;
    }
  }
  if (fits > 1) return ReplyReading::kAmbiguous;
  if (fits == 0) return whole < n ? ReplyReading::kWhole : ReplyReading::kShort;  // longer: more than we read
  std::memmove(reply + place + 1, reply + place, n - place);
  reply[place] = 0x00;
  *count = n + 1;
  return ReplyReading::kRecovered;
}

bool RefusalMeansNothingDone(uint8_t command) {
  // Every command of more than its command byte. None of them reports an
  // action with this status: their results are 0, the sector and address
  // codes, 0x81 and the password's and read's refusals.
  switch (static_cast<FlashCommand>(command)) {
    case FlashCommand::kFindFlashLib:
    case FlashCommand::kSectorStatus:
    case FlashCommand::kSelectFlashLib:
    case FlashCommand::kProgram:
    case FlashCommand::kReadFlash:
    case FlashCommand::kEraseSectors:
    case FlashCommand::kExit:
    case FlashCommand::kEraseBlocks:
    case FlashCommand::kPassword:
    case FlashCommand::kSetBaseAddress:
    case FlashCommand::kSectorStatusNext:
    case FlashCommand::kReadFlashNext:
    case FlashCommand::kEraseSectorsNext:
    case FlashCommand::kEraseBlocksNext: return true;
    default: return false;
  }
}

}  // namespace hlvcmd
