/*
 * Routes each operation to the code that carries it out, with everything hanging on the one object
 * from TheState(). Short target commands go through Sync and run in the caller's thread; login,
 * sector and block erase, sector status and reading go through Threaded to the worker. Status,
 * progress, stop, the protection override and the release of blocks use neither path, so they work
 * during a running operation.
 */
#include "cmd/api.h"

#include <string>

#include "cmd/frame/state.h"
#include "cmd/login_thread.h"
#include "cmd/protocol/commands.h"
#include "iface/return_codes.h"

namespace hlvcmd::api {

namespace {

// Target commands share the exchange buffer with a running operation, so they
// wait their turn: refused with 192 while one runs.
template <typename Command>
int32_t Sync(Command command) {
  State& state = TheState();
  if (state.worker.running.load()) return rc::kThreadRunning;
  return command(state);
}

// The routine is copied into the closure because this call returns before the work is done.
// Records it points to are not copied: the caller must keep them alive until the operation has
// ended. The returned code is that of the start, not of the operation.
template <typename Routine>
int32_t Threaded(ThreadInfo* thread, Routine routine) {
  State& state = TheState();
  return state.worker.Start([&state, routine]() { return routine(state); }, thread);
}

}  // namespace

int32_t Login(const char* module_ini, LoginInfo* info, ThreadInfo* thread) {
  // The path is copied here: the caller's text may be gone when the thread reads it.
  std::string path = module_ini == nullptr ? std::string() : std::string(module_ini);
  // path is captured by value, but info stays the caller's pointer and has to outlive the login.
  return Threaded(thread, [path, info](State& s) { return LoginThread(s, path, info); });
}

int32_t ExitBurnsuite(ExitRequest* request) {
  // Sync calls the lambda before it returns, so the caller's record is needed only for the length
  // of this call.
  return Sync([request](State& s) { return hlvcmd::ExitBurnsuite(s, request); });
}

int32_t FindFlashLib(FlashLibRequest* request, FlashLibInfo* info) {
  return Sync([=](State& s) { return hlvcmd::FindFlashLib(s, request, info); });
}

int32_t SelectFlashLib(FlashLibSelection* selection) {
  return Sync([=](State& s) { return hlvcmd::SelectFlashLib(s, selection); });
}

int32_t SetFlashBaseAddress(BaseAddressRecord* record) {
  return Sync([=](State& s) { return hlvcmd::SetFlashBaseAddress(s, record); });
}

int32_t EnableProtectedAreas(uint32_t value) {
  // An atomic store without the running check, so the value can change while an operation is under
  // way.
  TheState().protected_override.store(value);
  return rc::kSuccessful;
}

int32_t EraseChip(EraseResult* result) {
  return Sync([=](State& s) { return hlvcmd::EraseChip(s, result); });
}

int32_t EraseSectors(EraseRange* range, EraseResult* result, ThreadInfo* thread) {
  return Threaded(thread, [=](State& s) { return EraseSectorsThread(s, range, result); });
}

int32_t EraseBlocks(EraseRange* range, EraseResult* result, ThreadInfo* thread) {
  return Threaded(thread, [=](State& s) { return EraseBlocksThread(s, range, result); });
}

int32_t GetSectorStatus(StatusRequest* request, StatusResult* result, ThreadInfo* thread) {
  return Threaded(thread, [=](State& s) { return SectorStatusThread(s, request, result); });
}

int32_t ProgFlash(ProgChunk* chunk) {
  return Sync([=](State& s) { return hlvcmd::ProgFlash(s, chunk); });
}

int32_t ReadFlash(ReadRequest* request, ReadBuffer* buffer, ThreadInfo* thread) {
  return Threaded(thread, [=](State& s) { return ReadFlashThread(s, request, buffer); });
}

int32_t SendPassword(PasswordRecord* password) {
  return Sync([=](State& s) { return hlvcmd::SendPassword(s, password); });
}

int32_t CheckOldBurnsuite() {
  return Sync([](State& s) { return hlvcmd::CheckOldBurnsuite(s); });
}

int32_t GetCurrentThreadStatus() { return TheState().worker.CurrentStatus(); }

int32_t GetProgress() { return TheState().worker.progress.load(); }

int32_t StopCurrentThread() { return TheState().worker.Stop(); }

int32_t FreeMemory(void* block) {
  // A block that Release does not accept is reported as kFailed.
  return TheState().blocks.Release(block) ? rc::kSuccessful : rc::kFailed;
}

}  // namespace hlvcmd::api
