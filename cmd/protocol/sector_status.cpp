// Sector status of a range, with the board's non-access areas answered
// locally as "unknown" instead of being asked of the target.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cmd/config/module_ini.h"
#include "cmd/frame/state.h"
#include "cmd/protocol/commands.h"
#include "cmd/protocol/exchange.h"
#include "cmd/protocol/non_access.h"
#include "cmd/protocol/wire_codes.h"
#include "iface/return_codes.h"
#include "platform/little_endian.h"
#include "platform/message_queue.h"

namespace hlvcmd {

namespace {

constexpr size_t kEntryBytes = 5;
// Stream bytes end at index 254 of a reply, so a first reply brings up to 251 of them (from byte
// 4) and a continuation up to 253 (from byte 2).
constexpr size_t kLastStreamByte = 254;
constexpr size_t kMaxEntries = 0xFFFF;  // the result's count is 16 bits

class StatusCollector {
 public:
  explicit StatusCollector(State& state) : state_(state) {}

  // Entries for skipped non-access sectors: numbered 0, 1, 2 ... within the stretch.
  bool AddUnknown(uint64_t n) {
    // Subtracting keeps the test free of overflow for a huge n; both adders check first, so size()
    // stays within kMaxEntries.
    if (n > kMaxEntries - entries_.size()) return false;
    for (uint64_t j = 0; j < n; ++j) entries_.push_back({static_cast<uint32_t>(j), rc::kUnknown});
    return true;
  }

  bool AddStream(const std::vector<uint8_t>& stream) {
    // Rounds down: bytes of an unfinished entry, left when the target closes the list early, are
    // dropped.
    size_t n = stream.size() / kEntryBytes;
    if (n > kMaxEntries - entries_.size()) return false;
    for (size_t j = 0; j < n; ++j)
      entries_.push_back({plat::Get32(stream.data() + kEntryBytes * j), stream[kEntryBytes * j + 4]});
    return true;
  }

  // With no entries the result keeps the count of 0 and the null list that SectorStatusThread gave
  // it.
  void Store(StatusResult* result) {
    if (entries_.empty()) return;
    auto* list = static_cast<StatusEntry*>(state_.blocks.Allocate(entries_.size() * sizeof(StatusEntry)));
    if (list == nullptr) return;
    std::memcpy(static_cast<void*>(list), entries_.data(), entries_.size() * sizeof(StatusEntry));
    result->count = static_cast<uint16_t>(entries_.size());
    result->list = list;
  }

 private:
  State& state_;
  std::vector<StatusEntry> entries_;
};

// One status request for [first, last]: its reply and continuations.
// 0 with the stream complete, 0 with `ended_early` when the target closed the
// list, or the failure code.
int32_t QueryRangeOnce(State& state, uint32_t first, uint32_t last, uint32_t size, std::vector<uint8_t>* stream,
                       bool* ended_early) {
  uint8_t* b = state.exchange;
  b[0] = Byte(FlashCommand::kSectorStatus);
  plat::Put32(b + 1, first);
  plat::Put32(b + 5, last);
  plat::Put32(b + 9, size);
  if (int32_t r = Exchange(state, 13).code; r != 0) return r;
  if (b[0] != Byte(FlashCommand::kSectorStatus)) return rc::kNetworkReceiveFailed;
  if (b[1] == Byte(FlashStatus::kNoLibSelected)) return rc::kNoLibSelected;
  const size_t wanted = plat::Get16(b + 2) * kEntryBytes;
  // Appends what is still missing, at most one reply's worth. Entries may straddle replies: 60
  // entries are 300 bytes, of which the first reply holds 251, that is 50 entries and one byte of
  // the next.
  auto take = [&](size_t from) {
    const size_t n = ReplyBytesFrom(state, from, std::min(wanted - stream->size(), kLastStreamByte + 1 - from));
    stream->insert(stream->end(), b + from, b + from + n);
  };
  take(4);
  while (stream->size() < wanted) {
    if (StopRequested()) return rc::kFailed;
    std::memset(b, 0, 13);
    b[0] = Byte(FlashCommand::kSectorStatusNext);
    ExchangeParams next = ParamsFor(FlashCommand::kSectorStatusNext);
    // Tells ExpectedReplyLength how long this continuation should be, so a lost 0x00 can be
    // noticed: 49 bytes left make a reply of 51.
    next.reply.stream_left = wanted - stream->size();
    if (int32_t r = Exchange(state, 13, next).code; r != 0) return r;
    if (b[0] != Byte(FlashCommand::kSectorStatusNext)) return rc::kNetworkReceiveFailed;
    if (b[1] == Byte(FlashStatus::kOk)) {
      *ended_early = true;
      return rc::kSuccessful;
    }
    take(2);
  }
  return rc::kSuccessful;
}

// A continuation reply that cannot be read cannot be asked for again: the
// board has moved on in its list. Asking for the range again changes nothing.
int32_t QueryRange(State& state, uint32_t first, uint32_t last, uint32_t size, std::vector<uint8_t>* stream,
                   bool* ended_early) {
  constexpr int kMostAsks = 2;
  for (int asks = 0;; ++asks) {
    // A failed attempt may have left part of its stream; keeping it would shift or double the
    // entries. With kMostAsks at 2 the range is requested up to three times.
    stream->clear();
    *ended_early = false;
    const int32_t r = QueryRangeOnce(state, first, last, size, stream, ended_early);
    if (r != rc::kToFewBytes || asks == kMostAsks) return r;
    std::fprintf(stderr, "HLVCmd: sector status of 0x%X-0x%X asked again\n", first, last);
  }
}

}  // namespace

// Walks the range in passes: clip away non-access areas, query the accessible stretch, then go on
// behind it until cf reaches cl. Entries gather in collected and reach the result only through
// Store, so a failure leaves it empty.
int32_t SectorStatusThread(State& state, StatusRequest* request, StatusResult* result) {
  auto& progress = state.worker.progress;
  progress.store(10);
  if (request == nullptr || result == nullptr) return kNoRecord;
  result->count = 0;
  result->list = nullptr;
  if (!state.net.Loaded()) return kNoLink;
  if (request->sector_size == 0) return rc::kSectorInvalid;
  uint32_t selected_last = request->last;  // packed record: cut through a copy
  const int32_t selected = SelectFlashRange(state, request->first, &selected_last);
  request->last = selected_last;
  if (selected == 0) return rc::kSectorInvalid;

  // Ends the operation with a notice to the starting thread. A stop, a full collector and the
  // checks above return without it.
  auto finish = [&](int32_t code) {
    plat::PostThreadMessage(state.worker.Starter(), kOperationEndNotice, static_cast<uintptr_t>(code), 0);
    return code;
  };
  const auto areas = ReadNonAccessAreas(ModuleIni(state.module_ini));
  const uint32_t start = request->first;
  // In 64 bits, since 0 to 0xFFFFFFFF spans 0x100000000, which 32 bits would turn into 0.
  const uint64_t span = static_cast<uint64_t>(request->last) - start + 1;
  StatusCollector collected(state);
  uint32_t cf = request->first;
  uint32_t cl = request->last;
  uint32_t z = request->sector_size;
  for (bool first_pass = true;; first_pass = false) {
    if (StopRequested()) return rc::kFailed;
    // Kept to count the sectors that clipping skips: from 0x8000 to 0xC000 at size 0x1000 gives
    // four unknown entries.
    const uint32_t before = cf;
    if (!ClipToAccessible(areas, &cf, &cl, &z)) {
      if (first_pass) {
        // The whole range lies in non-access areas.
        if (!collected.AddUnknown((static_cast<uint64_t>(cl) - cf + 1) / z)) return rc::kCommBufferTooSmall;
        collected.Store(result);
        progress.store(100);
        return finish(rc::kSuccessful);
      }
      cf = cl;
    } else if (cf > before && !collected.AddUnknown((cf - before) / request->sector_size)) {
      return rc::kCommBufferTooSmall;
    }
    if (cf < cl) {
      std::vector<uint8_t> stream;
      bool ended_early = false;
      int32_t r = QueryRange(state, cf, cl, z, &stream, &ended_early);
      if (r == rc::kFailed) return r;
      if (r != 0) return finish(r);
      if (!collected.AddStream(stream)) return rc::kCommBufferTooSmall;
      if (ended_early) {
        collected.Store(result);
        return finish(rc::kSuccessful);
      }
      // cl + 1 would wrap to 0 and the walk would start over; equal limits end it at the check
      // below.
      if (cl == 0xFFFFFFFF) cl = cf;  // nothing lies beyond the address space
      else {
        cf = cl + 1;
        // Clipping may have shortened both the end and the sector size, so the next pass starts
        // from the requested ones.
        cl = request->last;
        z = request->sector_size;
      }
      if (span > 0) progress.store(10 + static_cast<int32_t>(90 * std::min<uint64_t>(cf - start, span) / span));
    }
    if (cl <= cf) {
      collected.Store(result);
      progress.store(100);
      return finish(rc::kSuccessful);
    }
  }
}

}  // namespace hlvcmd
