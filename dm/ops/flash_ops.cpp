// Erase, sector status and read: forwarded to the command library's threads,
// with the protected-area check in front.
#include <memory>

#include "dm/frame/api.h"
#include "dm/frame/command_library.h"
#include "dm/frame/state.h"
#include "dm/ops/protection.h"
#include "iface/cmm_api.h"
#include "iface/return_codes.h"

namespace dm {
namespace {

// Built anew for each operation, so an unlock or a geometry read made since the last one takes
// effect.
ProtectionCheck CurrentCheck() {
  const State& s = GetState();
  return ProtectionCheck::Load(s.module_ini, s.protected_unlocked, s.geometry);
}

// The routed flag sends status and stop queries to the command library; a progress of -1 makes the
// progress query ask there too.
void RouteToCommandLibrary() {
  State& s = GetState();
  s.progress.store(-1);
  s.routed.store(true);
}

}  // namespace

int32_t EraseChip(EraseResult* result) {
  auto fn = cmd::Find<CmmEraseChipFn>("CmmEraseChip");
  if (fn == nullptr) return rc::kCommandDllError;
  // The chip erase runs within this call, so status goes back to the local worker. Progress keeps
  // its value.
  GetState().routed.store(false);
  return fn(result);
}

int32_t EraseSectors(EraseRange* range, EraseResult* result, ThreadInfo* thread) {
  auto fn = cmd::Find<CmmEraseSectorsFn>("CmmEraseSectors");
  if (fn == nullptr) return rc::kCommandDllError;
  RouteToCommandLibrary();
  if (range == nullptr) return rc::kFailed;
  if (CurrentCheck().Refuses(range->first, range->last)) return rc::kSoftwareProtected;
  return fn(range, result, thread);
}

int32_t GetSectorStatus(StatusRequest* request, StatusResult* result, ThreadInfo* thread) {
  auto fn = cmd::Find<CmmGetSectorStatusFn>("CmmGetSectorStatus");
  if (fn == nullptr) return rc::kCommandDllError;
  RouteToCommandLibrary();
  return fn(request, result, thread);
}

int32_t ReadFlash(ReadRequest* request, ThreadInfo* thread) {
  State& s = GetState();
  s.routed.store(true);
  // The old image is dropped before any check, so a refused read also leaves no image behind.
  s.image.Discard();
  s.image.image_size = 0;
  s.read_buffer.reset();
  if (!s.password_accepted) return rc::kNoAccess;
  s.progress.store(-1);
  auto fn = cmd::Find<CmmReadFlashFn>("CmmReadFlash");
  if (fn == nullptr) return rc::kCommandDllError;
  if (request == nullptr) return rc::kFailed;
  if (CurrentCheck().RefusesBytes(request->address, request->length)) return rc::kSoftwareProtected;
  // The library writes through a pointer into flat, so flat must not be resized while a read runs.
  // The ReadBuffer is kept in the state so that it outlasts this call.
  s.image.flat.assign(request->length, 0);
  s.read_buffer = std::make_unique<ReadBuffer>(ReadBuffer{0, s.image.flat.data()});
  const int32_t result = fn(request, s.read_buffer.get(), thread);
  if (result == rc::kSuccessful) {
    s.image.flat_present = true;
    s.image.image_size = request->length;
    s.image.flat_start = request->address;
  }
  return result;
}

}  // namespace dm
