// The eighteen exports of HLVCmd. No exception leaves the library: anything
// thrown inside ends the call with 1 (kFailed).
#include "cmd/api.h"
#include "iface/cmm_api.h"
#include "iface/return_codes.h"
#include <utility>

#include "platform/export.h"

namespace {
// Runs one export body under plat::ExportGuard, giving rc::kFailed as the value for a call that
// throws. The noexcept matters because the callers bind plain function types: an exception that
// still got past the guard would end the process here instead of unwinding into foreign frames.
template <typename Call>
int32_t Guarded(Call&& call) noexcept {
  // The bodies below capture their arguments by reference, so the call has to finish before this
  // returns. Work handed to a Worker outlives that frame; Worker::Start passes its own rc::kFailed
  // to the thread for it.
  return plat::ExportGuard(rc::kFailed, std::forward<Call>(call));
}
}  // namespace

using namespace hlvcmd;

// Like the other wrappers, this one passes its pointers on as they come, null included; checking
// them is left to the api layer.
FL_EXPORT int32_t CmmLogin(const char* module_ini, LoginInfo* login, ThreadInfo* thread) {
  return Guarded([&] { return api::Login(module_ini, login, thread); });
}
FL_EXPORT int32_t CmmExitBurnsuite(ExitRequest* request) {
  return Guarded([&] { return api::ExitBurnsuite(request); });
}
FL_EXPORT int32_t CmmFindFlashLib(FlashLibRequest* request, FlashLibInfo* info) {
  return Guarded([&] { return api::FindFlashLib(request, info); });
}
FL_EXPORT int32_t CmmSelectFlashLib(FlashLibSelection* selection) {
  return Guarded([&] { return api::SelectFlashLib(selection); });
}
FL_EXPORT int32_t CmmSetFlashBaseAddress(BaseAddressRecord* record) {
  return Guarded([&] { return api::SetFlashBaseAddress(record); });
}
FL_EXPORT int32_t CmmEnableProtectedAreas(uint32_t value) {
  return Guarded([&] { return api::EnableProtectedAreas(value); });
}
// Takes no ThreadInfo, unlike the sector and block erases, so the caller gets no such record
// filled here.
FL_EXPORT int32_t CmmEraseChip(EraseResult* result) {
  return Guarded([&] { return api::EraseChip(result); });
}
FL_EXPORT int32_t CmmEraseSectors(EraseRange* range, EraseResult* result, ThreadInfo* thread) {
  return Guarded([&] { return api::EraseSectors(range, result, thread); });
}
FL_EXPORT int32_t CmmEraseBlocks(EraseRange* range, EraseResult* result, ThreadInfo* thread) {
  return Guarded([&] { return api::EraseBlocks(range, result, thread); });
}
FL_EXPORT int32_t CmmGetSectorStatus(StatusRequest* request, StatusResult* result, ThreadInfo* thread) {
  return Guarded([&] { return api::GetSectorStatus(request, result, thread); });
}
FL_EXPORT int32_t CmmProgFlash(ProgChunk* chunk) {
  return Guarded([&] { return api::ProgFlash(chunk); });
}
FL_EXPORT int32_t CmmReadFlash(ReadRequest* request, ReadBuffer* buffer, ThreadInfo* thread) {
  return Guarded([&] { return api::ReadFlash(request, buffer, thread); });
}
FL_EXPORT int32_t CmmSendPassword(PasswordRecord* password) {
  return Guarded([&] { return api::SendPassword(password); });
}
FL_EXPORT int32_t CmmCheckOldBurnsuite() {
  return Guarded([&] { return api::CheckOldBurnsuite(); });
}
FL_EXPORT int32_t CmmGetCurrentThreadStatus() {
  return Guarded([&] { return api::GetCurrentThreadStatus(); });
}
// Whatever the inner call returns goes through unchanged, so a 1 from here can be a returned 1 as
// well as the guard's code for an exception.
FL_EXPORT int32_t CmmGetProgress() {
  return Guarded([&] { return api::GetProgress(); });
}
FL_EXPORT int32_t CmmStopCurrentThread() {
  return Guarded([&] { return api::StopCurrentThread(); });
}
FL_EXPORT int32_t CmmFreeMemory(void* block) {
  return Guarded([&] { return api::FreeMemory(block); });
}

// The exports have exactly the types their callers bind.
FL_EXPORT_TYPE(CmmLogin, CmmLoginFn);
// Each export is paired with the function type of the same name plus Fn. A changed signature above
// has to be changed in that type too, and a new export needs its own line here.
FL_EXPORT_TYPE(CmmExitBurnsuite, CmmExitBurnsuiteFn);
FL_EXPORT_TYPE(CmmFindFlashLib, CmmFindFlashLibFn);
FL_EXPORT_TYPE(CmmSelectFlashLib, CmmSelectFlashLibFn);
FL_EXPORT_TYPE(CmmSetFlashBaseAddress, CmmSetFlashBaseAddressFn);
FL_EXPORT_TYPE(CmmEnableProtectedAreas, CmmEnableProtectedAreasFn);
FL_EXPORT_TYPE(CmmEraseChip, CmmEraseChipFn);
FL_EXPORT_TYPE(CmmEraseSectors, CmmEraseSectorsFn);
FL_EXPORT_TYPE(CmmEraseBlocks, CmmEraseBlocksFn);
FL_EXPORT_TYPE(CmmGetSectorStatus, CmmGetSectorStatusFn);
FL_EXPORT_TYPE(CmmProgFlash, CmmProgFlashFn);
FL_EXPORT_TYPE(CmmReadFlash, CmmReadFlashFn);
FL_EXPORT_TYPE(CmmSendPassword, CmmSendPasswordFn);
FL_EXPORT_TYPE(CmmCheckOldBurnsuite, CmmCheckOldBurnsuiteFn);
FL_EXPORT_TYPE(CmmGetCurrentThreadStatus, CmmGetCurrentThreadStatusFn);
FL_EXPORT_TYPE(CmmGetProgress, CmmGetProgressFn);
FL_EXPORT_TYPE(CmmStopCurrentThread, CmmStopCurrentThreadFn);
FL_EXPORT_TYPE(CmmFreeMemory, CmmFreeMemoryFn);
