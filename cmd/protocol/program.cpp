// Programming one chunk, split where it crosses into another bank.
#include <cstring>

#include "cmd/frame/state.h"
#include "cmd/protocol/commands.h"
#include "cmd/protocol/exchange.h"
#include "cmd/protocol/wire_codes.h"
#include "iface/return_codes.h"
#include "platform/little_endian.h"

namespace hlvcmd {

namespace {
constexpr size_t kRequestHeader = 7;
constexpr size_t kMaxData = kExchangeSize - kRequestHeader;  // 249
}  // namespace

int32_t ProgFlash(State& state, ProgChunk* chunk) {
  // ReadFlashThread sets this flag after a read that did not succeed and clears it after one that
  // did, so a failed read blocks programming until a later read succeeds.
  if (state.read_refused.load()) return rc::kFileNotFound;
  if (chunk == nullptr || (chunk->length > 0 && chunk->data == nullptr)) return kNoRecord;
  if (!state.net.Loaded()) return kNoLink;
  if (chunk->length == 0) return rc::kSuccessful;
  if (chunk->length > kMaxData) return rc::kCommBufferTooSmall;
  // Fixed before the loop, since chunk->address moves forward with each part.
  const uint32_t kept_last = chunk->address + chunk->length - 1u;
  size_t offset = 0;
  uint8_t* b = state.exchange;
  for (;;) {
    // Starts again from the chunk's end, because SelectFlashRange may have cut last on the
    // previous pass. A chunk of 0x20 bytes at 0xFFF0 in a bank ending at 0xFFFF goes out as 16
    // bytes, then 16 more from 0x10000.
    uint32_t last = kept_last;
    if (SelectFlashRange(state, chunk->address, &last) == 0) {
      state.worker.last_status.store(rc::kSectorInvalid);
      return rc::kSectorInvalid;
    }
    // A part must fit the exchange buffer and lie inside the chunk's data.
    const uint64_t count = static_cast<uint64_t>(last) - chunk->address + 1;
    if (last < chunk->address || count > kMaxData || offset + count > chunk->length) return rc::kCommBufferTooSmall;
    b[0] = Byte(FlashCommand::kProgram);
    plat::Put32(b + 1, chunk->address);
    plat::Put16(b + 5, static_cast<uint16_t>(count));
    if (count > 0) std::memcpy(b + kRequestHeader, chunk->data + offset, count);
    ExchangeResult sent = Exchange(state, kRequestHeader + count);
    // These steps return before the address moves, so the caller's record still names the part
    // that failed; a short reply returns after it has moved.
    if (sent.step == ExchangeStep::kNoLibrary || sent.step == ExchangeStep::kRegister ||
        sent.step == ExchangeStep::kSend || sent.step == ExchangeStep::kReregister)
      return sent.code;
    chunk->address += static_cast<uint32_t>(count);
    offset += count;
    if (sent.step == ExchangeStep::kShortReply) return sent.code;
    if (sent.code != 0) return rc::kNetworkReceiveFailed;
    // The reply's layout was checked: a program reply holds its status.
    if (offset >= chunk->length) return b[0] == Byte(FlashCommand::kProgram) ? b[1] : b[0];
  }
}

}  // namespace hlvcmd
