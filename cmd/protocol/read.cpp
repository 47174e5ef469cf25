// Reading flash: one request, the data in frames of up to 250 bytes.
#include <algorithm>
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

int32_t ReadFrames(State& state, const ReadRequest* request, ReadBuffer* buffer) {
  auto& progress = state.worker.progress;
  progress.store(10);
  if (request == nullptr || buffer == nullptr) return kNoRecord;
  if (!state.net.Loaded()) return kNoLink;
  if (!state.password_accepted.load()) return rc::kNoAccess;
  const uint32_t total = request->length;
  if (total > 0 && buffer->buffer == nullptr) return kNoRecord;

  buffer->count = 0;
  uint8_t* b = state.exchange;
  b[0] = Byte(FlashCommand::kReadFlash);
  plat::Put32(b + 1, request->address);
  plat::Put32(b + 5, total);
  if (int32_t r = Exchange(state, 9).code; r != 0) return r;
  if (b[0] != Byte(FlashCommand::kReadFlash)) return b[0];
  if (b[1] != Byte(FlashStatus::kOk)) return b[1];

  std::vector<uint8_t> work;
  work.reserve(total);
  uint32_t remaining = total;
  for (;;) {
    if (StopRequested()) return rc::kFailed;
    if (total > 0) progress.store(static_cast<int32_t>(uint64_t{total - remaining} * 100 / total));
    buffer->count += plat::Get16(b + 2);
    const uint32_t part = std::min<uint32_t>(remaining, kFrameData);
    work.insert(work.end(), b + kDataOffset, b + kDataOffset + part);
    if (part == remaining) {
      std::memcpy(buffer->buffer, work.data(), std::min<size_t>(buffer->count, total));
      progress.store(100);
      return rc::kSuccessful;
    }
    remaining -= part;
    std::memset(b, 0, 9);
    b[0] = Byte(FlashCommand::kReadFlashNext);
    if (int32_t r = Exchange(state, 9).code; r != 0) return r;
    if (b[0] != Byte(FlashCommand::kReadFlashNext)) return rc::kNetworkReceiveFailed;
    if (b[1] != Byte(FlashStatus::kOk)) return b[1];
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
