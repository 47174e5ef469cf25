// HLVDm's exported C functions. No exception leaves the library: an
// unexpected one (out of memory) answers kFailed.
#include "dm/frame/api.h"
#include "iface/dm_api.h"
#include "iface/return_codes.h"
#include <utility>

#include "platform/export.h"

namespace {

// The body's result is Guard's own return value, so the body has run before Guard returns. That is
// why the lambdas below may capture parameters by reference. Since Guard is noexcept, an exception
// that got past ExportGuard would terminate the process.
template <class Body>
int32_t Guard(Body&& body) noexcept {
  return plat::ExportGuard(rc::kFailed, std::forward<Body>(body));
}

}  // namespace

// Binds the command library, so it has to come before the exports that forward to it; until then
// those answer kCommandDllError.
FL_EXPORT int32_t DmLogin(const char* module_ini, LoginInfo* login, ThreadInfo* thread) {
  return Guard([&] { return dm::Login(module_ini, login, thread); });
}
FL_EXPORT int32_t DmFindFlashLib(FlashLibRequest* request, FlashLibInfo* info) {
  return Guard([&] { return dm::FindFlashLib(request, info); });
}
FL_EXPORT int32_t DmSelectFlashLib(FlashLibSelection* selection) {
  return Guard([&] { return dm::SelectFlashLib(selection); });
}
// The C signature has a plain pointer, but dm::GetSectorInfos takes the library record as const,
// so it is input only.
FL_EXPORT int32_t DmGetSectorInfos(FlashLibInfo* library, SectorInfos* infos) {
  return Guard([&] { return dm::GetSectorInfos(library, infos); });
}
FL_EXPORT int32_t DmGetGeneralInfos(GeneralInfos* infos) {
  return Guard([&] { return dm::GetGeneralInfos(infos); });
}
FL_EXPORT int32_t DmGetProtectedAreas(ProtectedAreas* areas) {
  return Guard([&] { return dm::GetProtectedAreas(areas); });
}
FL_EXPORT int32_t DmSetFlashBaseAddress(BaseAddressRecord* record) {
  return Guard([&] { return dm::SetFlashBaseAddress(record); });
}
FL_EXPORT int32_t DmEnableProtectedAreas(uint32_t value) {
  return Guard([&] { return dm::EnableProtectedAreas(value); });
}
FL_EXPORT int32_t DmEraseChip(EraseResult* result) {
  return Guard([&] { return dm::EraseChip(result); });
}
// DmEraseBlocks below is an alias that names this symbol in a string. The function must therefore
// stay defined in this source file, keep its unmangled name and have the same signature as the
// alias; a change here changes both exports.
FL_EXPORT int32_t DmEraseSectors(EraseRange* range, EraseResult* result, ThreadInfo* thread) {
  return Guard([&] { return dm::EraseSectors(range, result, thread); });
}
// The same entry point under its second name.
FL_EXPORT int32_t DmEraseBlocks(EraseRange* range, EraseResult* result, ThreadInfo* thread)
    __attribute__((alias("DmEraseSectors")));
FL_EXPORT int32_t DmGetSectorStatus(StatusRequest* request, StatusResult* result, ThreadInfo* thread) {
  return Guard([&] { return dm::GetSectorStatus(request, result, thread); });
}
FL_EXPORT int32_t DmLoadFile(const char* path, int32_t mode, ThreadInfo* thread) {
  return Guard([&] { return dm::LoadFile(path, mode, thread); });
}
FL_EXPORT int32_t DmSaveFile(const char* path, int32_t mode, ThreadInfo* thread) {
  return Guard([&] { return dm::SaveFile(path, mode, thread); });
}
FL_EXPORT int32_t DmGetHexFileInfo(uint32_t offset, HexFileInfo* info) {
  return Guard([&] { return dm::GetHexFileInfo(offset, info); });
}
// The cast wraps modulo 2^32, so a negative offset keeps its meaning in 32-bit address arithmetic:
// -0x100 becomes 0xFFFFFF00, and adding that to 0x1000 gives 0xF00.
FL_EXPORT int32_t DmProgFlash(int32_t offset, ThreadInfo* thread) {
  return Guard([&] { return dm::ProgFlash(static_cast<uint32_t>(offset), thread); });
}
// There is no buffer parameter here, unlike CmmReadFlash, which is given a ReadBuffer by its
// caller.
FL_EXPORT int32_t DmReadFlash(ReadRequest* request, ThreadInfo* thread) {
  return Guard([&] { return dm::ReadFlash(request, thread); });
}
FL_EXPORT int32_t DmSendPassword(PasswordRecord* password) {
  return Guard([&] { return dm::SendPassword(password); });
}
FL_EXPORT int32_t DmAddOwnPages(uint32_t value) {
  return Guard([&] { return dm::AddOwnPages(value); });
}
FL_EXPORT int32_t DmCheckOldBurnsuite() {
  return Guard([] { return dm::CheckOldBurnsuite(); });
}
// A kFailed from here can mean a failed operation or an exception caught by Guard; the caller
// cannot tell them apart.
FL_EXPORT int32_t DmGetCurrentThreadStatus() {
  return Guard([] { return dm::GetCurrentThreadStatus(); });
}
FL_EXPORT int32_t DmGetProgress() {
  return Guard([] { return dm::GetProgress(); });
}
FL_EXPORT int32_t DmStopCurrentThread() {
  return Guard([] { return dm::StopCurrentThread(); });
}
// Ends the binding made by DmLogin, so forwarded calls need a new login afterwards.
FL_EXPORT int32_t DmExitBurnsuite(ExitRequest* request) {
  return Guard([&] { return dm::ExitBurnsuite(request); });
}
// Accepts blocks from either library: what HLVDm did not hand out itself is passed on to the
// command library.
FL_EXPORT int32_t DmFreeMemory(void* block) {
  return Guard([&] { return dm::FreeMemory(block); });
}

// The exports the updater binds.
FL_EXPORT_TYPE(DmLoadFile, DmLoadFileFn);
// A lookup by name carries no type, so an export's signature and the function type its callers
// cast to must agree. When a signature changes, change the matching Fn type with it.
FL_EXPORT_TYPE(DmLogin, DmLoginFn);
FL_EXPORT_TYPE(DmFindFlashLib, DmFindFlashLibFn);
FL_EXPORT_TYPE(DmSelectFlashLib, DmSelectFlashLibFn);
FL_EXPORT_TYPE(DmEraseChip, DmEraseChipFn);
FL_EXPORT_TYPE(DmProgFlash, DmProgFlashFn);
FL_EXPORT_TYPE(DmGetCurrentThreadStatus, DmGetCurrentThreadStatusFn);
FL_EXPORT_TYPE(DmGetProgress, DmGetProgressFn);
FL_EXPORT_TYPE(DmExitBurnsuite, DmExitBurnsuiteFn);
FL_EXPORT_TYPE(DmFreeMemory, DmFreeMemoryFn);
FL_EXPORT_TYPE(DmGetHexFileInfo, DmGetHexFileInfoFn);
FL_EXPORT_TYPE(DmStopCurrentThread, DmStopCurrentThreadFn);
FL_EXPORT_TYPE(DmSendPassword, DmSendPasswordFn);
FL_EXPORT_TYPE(DmReadFlash, DmReadFlashFn);
FL_EXPORT_TYPE(DmSaveFile, DmSaveFileFn);
