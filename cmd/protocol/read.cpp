// Reading flash: one request, the data in frames of up to 250 bytes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "cmd/frame/state.h"
#include "cmd/protocol/commands.h"
#include "cmd/protocol/exchange.h"
#include "cmd/protocol/wire_codes.h"
#include "iface/return_codes.h"
#include "platform/little_endian.h"
#include "platform/message_queue.h"

namespace hlvcmd {

namespace {

constexpr size_t kDataOffset = 6;
constexpr size_t kFrameData = kExchangeSize - kDataOffset;  // 250

// Asks for `length` bytes from `address`; the first frame lands in the buffer.
int32_t AskRead(State& state, uint32_t address, uint32_t length) {
  uint8_t* b = state.exchange;
  b[0] = Byte(FlashCommand::kReadFlash);
  plat::Put32(b + 1, address);
  plat::Put32(b + 5, length);
  if (int32_t r = Exchange(state, 9).code; r != 0) return r;
  if (b[0] != Byte(FlashCommand::kReadFlash)) return b[0];
  return b[1];
}

// The next frame. One that lost a 0x00 whose place cannot be known cannot be
// fetched again (the board has moved on): the rest is asked for anew.
int32_t NextFrame(State& state, uint32_t address, uint32_t remaining) {
  constexpr int kMostAsks = 2;
  uint8_t* b = state.exchange;
  std::memset(b, 0, 9);
  b[0] = Byte(FlashCommand::kReadFlashNext);
  ExchangeResult next = Exchange(state, 9);
  for (int asks = 0; next.step == ExchangeStep::kShortReply && asks < kMostAsks; ++asks) {
    std::fprintf(stderr, "HLVCmd: read from 0x%X asked again\n", address);
    if (int32_t r = AskRead(state, address, remaining); r != rc::kToFewBytes) return r;
    next.step = ExchangeStep::kShortReply;
  }
  if (next.code != 0) return next.code;
  if (b[0] != Byte(FlashCommand::kReadFlashNext)) return rc::kNetworkReceiveFailed;
  return b[1];
}

int32_t ReadFrames(State& state, const ReadRequest* request, ReadBuffer* buffer) {
  auto& progress = state.worker.progress;
  progress.store(10);
  if (request == nullptr || buffer == nullptr) return kNoRecord;
  if (!state.net.Loaded()) return kNoLink;
  if (!state.password_accepted.load()) return rc::kNoAccess;
  const uint32_t total = request->length;
  if (total > 0 && buffer->buffer == nullptr) return kNoRecord;

  buffer->count = 0;
  const uint8_t* b = state.exchange;
  if (int32_t r = AskRead(state, request->address, total); r != 0) return r;

  std::vector<uint8_t> work;
  work.reserve(total);
  uint32_t remaining = total;
  for (;;) {
    if (StopRequested()) return rc::kFailed;
    if (total > 0) progress.store(static_cast<int32_t>(uint64_t{total - remaining} * 100 / total));
    const uint32_t part = std::min<uint32_t>(remaining, kFrameData);
    // A frame with fewer data bytes than asked for is no frame to read.
    if (ReplyBytesFrom(state, kDataOffset, part) < part) return rc::kToFewBytes;
    buffer->count += plat::Get16(b + 2);
    work.insert(work.end(), b + kDataOffset, b + kDataOffset + part);
    if (part == remaining) {
      std::memcpy(buffer->buffer, work.data(), std::min<size_t>(buffer->count, total));
      progress.store(100);
      return rc::kSuccessful;
    }
    remaining -= part;
    if (int32_t r = NextFrame(state, request->address + (total - remaining), remaining); r != 0) return r;
  }
}

}  // namespace

int32_t ReadFlashThread(State& state, const ReadRequest* request, ReadBuffer* buffer) {
  int32_t code = rc::kFailed;
  try {
    code = ReadFrames(state, request, buffer);
  } catch (const std::bad_alloc&) {
    code = rc::kCommBufferTooSmall;
  }
  state.read_refused.store(code != rc::kSuccessful);
  if (code != rc::kSuccessful && code != rc::kFailed)
    plat::PostThreadMessage(state.worker.Starter(), kOperationEndNotice, static_cast<uintptr_t>(code), 0);
  return code;
}

}  // namespace hlvcmd
