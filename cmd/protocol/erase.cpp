// Chip, sector and block erase with their failure lists.
#include <algorithm>
#include <cstring>
#include <vector>

#include "cmd/config/module_ini.h"
#include "cmd/frame/state.h"
#include "cmd/protocol/commands.h"
#include "cmd/protocol/exchange.h"
#include "cmd/protocol/wire_codes.h"
#include "iface/return_codes.h"
#include "platform/little_endian.h"
#include "platform/message_queue.h"

namespace hlvcmd {

namespace {

// One failure entry: a 32-bit little-endian address, then a code byte.
constexpr size_t kEntryBytes = 5;
// The target announces eight bytes per failure but only the first five of
// each count are entries.
constexpr size_t kAnnouncedBytes = 8;
// A first reply has command, status and a 16-bit count before its list; a follow-up reply has only
// command and status.
constexpr size_t kFirstListByte = 4;
constexpr size_t kNextListByte = 2;

// Builds the caller's failure list from the collected entry stream.
void StoreFailures(State& state, const uint8_t* stream, size_t count, EraseResult* result) {
  // With no failures or no memory the result stays as the caller reset it, count 0 and list null,
  // so the two always agree. Entry 2, for example, has its address at stream bytes 10..13 and its
  // code at byte 14.
  if (count == 0) return;
  auto* list = static_cast<EraseFailure*>(state.blocks.Allocate(count * sizeof(EraseFailure)));
  if (list == nullptr) return;
  for (size_t j = 0; j < count; ++j) {
    list[j].address = plat::Get32(stream + kEntryBytes * j);
    list[j].code = stream[kEntryBytes * j + 4];
  }
  result->count = static_cast<uint16_t>(count);
  result->list = list;
}

void PostEndNotice(State& state, int32_t code) {
  plat::PostThreadMessage(state.worker.Starter(), kOperationEndNotice, static_cast<uintptr_t>(code), 0);
}

// What differs between sector and block erase; EraseListThread runs both from it.
struct EraseKind {
  FlashCommand command;
  FlashCommand next;
  bool select_bank;
  bool notice_first_step;  // post the end notice for failures of the first request too
};

int32_t EraseListThread(State& state, EraseRange* range, EraseResult* result, const EraseKind& kind) {
  auto& progress = state.worker.progress;
  progress.store(10);
  if (range == nullptr || result == nullptr) return kNoRecord;
  result->count = 0;
  result->list = nullptr;
  if (!state.net.Loaded()) return kNoLink;
  auto fail_first = [&](int32_t code) {
    if (kind.notice_first_step) PostEndNotice(state, code);
    return code;
  };
  if (kind.select_bank) {
    // The caller's record is packed: its field is cut through a copy.
    uint32_t last = range->last;
    // Only 0 stops the erase. When the range was cut at the bank's end, the shortened `last` goes
    // back into the caller's record, which then shows how far this request reaches.
    const int32_t selected = SelectFlashRange(state, range->first, &last);
    range->last = last;
    if (selected == 0) return rc::kSectorInvalid;
  }

  uint8_t* b = state.exchange;
  b[0] = Byte(kind.command);
  plat::Put32(b + 1, range->first);
  plat::Put32(b + 5, range->last);
  plat::Put32(b + 9, range->value);
  progress.store(20);
  ExchangeParams params = ParamsFor(kind.command);
  params.progress = &progress;
  params.progress_after_send = 40;
  // The request is 13 bytes: command, then first, last and value as 32-bit fields at offsets 1, 5
  // and 9. The reply overwrites it in the same buffer.
  if (int32_t r = Exchange(state, 13, params).code; r != 0) return fail_first(r);
  progress.store(60);
  if (b[0] != Byte(kind.command)) return fail_first(rc::kNetworkReceiveFailed);
  if (b[1] == Byte(FlashStatus::kNoLibSelected)) return fail_first(rc::kNoLibSelected);
  if (b[1] == Byte(FlashStatus::kOk)) {
    progress.store(100);
    return rc::kSuccessful;
  }

  progress.store(70);
  // A count of 3 makes 24 bytes to collect, of which StoreFailures reads the first 15. All 24 must
  // still be fetched, because the loop below ends on the announced length.
  const size_t count = plat::Get16(b + 2);
  const size_t wanted = count * kAnnouncedBytes;
  std::vector<uint8_t> stream;
  stream.reserve(wanted);
  // Appends the list bytes of the current reply, capped at what is still due, so the stream never
  // grows past `wanted` and the subtraction cannot wrap.
  auto take = [&](size_t from) {
    const size_t n = ReplyBytesFrom(state, from, wanted - stream.size());
    stream.insert(stream.end(), b + from, b + from + n);
  };
  take(kFirstListByte);
  while (stream.size() < wanted) {
    if (StopRequested()) return rc::kFailed;
    // The buffer still holds the previous reply; clearing it keeps those bytes out of the next
    // 13-byte request.
    std::memset(b, 0, 13);
    b[0] = Byte(kind.next);
    ExchangeParams next = ParamsFor(kind.next);
    // Tells the reply reader how many list bytes are still due, which changes with each round.
    next.reply.stream_left = wanted - stream.size();
    int32_t r = Exchange(state, 13, next).code;
    if (r == 0 && b[0] != Byte(kind.next)) r = rc::kNetworkReceiveFailed;
    if (r != 0) {
      // A failure while fetching the rest of the list is posted for both kinds, whatever
      // `notice_first_step` says.
      PostEndNotice(state, r);
      return r;
    }
    // The target may end the list early: no failures are reported then, so
    // the result's count and list stay empty together.
    if (b[1] == Byte(FlashStatus::kOk)) return rc::kSuccessful;
    take(kNextListByte);
  }
  // The result is filled before the notice goes out, so a starter woken by it finds the list in
  // place. A count of 0 skips the loop and stores nothing, yet the erase still ends as failed.
  StoreFailures(state, stream.data(), count, result);
  if (kind.notice_first_step) PostEndNotice(state, rc::kFailed);
  return rc::kFailed;
}

}  // namespace

int32_t EraseChip(State& state, EraseResult* result) {
  if (result == nullptr) return kNoRecord;
  result->count = 0;
  result->list = nullptr;
  if (!state.net.Loaded()) return kNoLink;
  // Any protected area listed in the INI file blocks the chip erase before anything is sent,
  // unless the override is set.
  if (state.protected_override.load() == 0 &&
      ModuleIni(state.module_ini).Decimal("General", "NumberOfProtectedAreas", 99) != 0)
    return rc::kSoftwareProtected;
  uint8_t* b = state.exchange;
  b[0] = Byte(FlashCommand::kEraseChip);
  if (int32_t r = Exchange(state, 1).code; r != 0) return r;
  if (b[0] != Byte(FlashCommand::kEraseChip)) return rc::kNetworkReceiveFailed;
  if (b[1] == Byte(FlashStatus::kNoLibSelected)) return rc::kNoLibSelected;
  if (b[1] == Byte(FlashStatus::kOk)) return rc::kSuccessful;
  // One reply holds at most 50 entries; a larger count is cut to what it holds.
  const size_t count =
      std::min<size_t>(plat::Get16(b + 2), ReplyBytesFrom(state, kFirstListByte, kExchangeSize) / kEntryBytes);
  // The whole list comes in this one reply, with no follow-up requests. A 24-byte reply holds (24
  // - 4) / 5 = 4 entries, so an announced count of 6 is stored as 4.
  StoreFailures(state, b + kFirstListByte, count, result);
  return rc::kSectorInvalid;
}

// Selects the bank first, and posts no notice when the first request fails.
int32_t EraseSectorsThread(State& state, EraseRange* range, EraseResult* result) {
  return EraseListThread(state, range, result, {FlashCommand::kEraseSectors, FlashCommand::kEraseSectorsNext, true, false});
}

// Sends the range as given, without bank selection, and also posts a notice when the first request
// fails or its failure list is complete.
int32_t EraseBlocksThread(State& state, EraseRange* range, EraseResult* result) {
  return EraseListThread(state, range, result, {FlashCommand::kEraseBlocks, FlashCommand::kEraseBlocksNext, false, true});
}

}  // namespace hlvcmd
