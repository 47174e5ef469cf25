// A command library for HLVDm's tests: records every call with its
// arguments and the bytes of every program chunk, answers as scripted.
#include "fake_cmd.h"

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "iface/records.h"
#include "platform/export.h"

namespace {

// Stands in for the real command library: each Cmm export logs its call and answers with a
// scripted code, while the test steers and inspects it through a table of function pointers. Both
// sides share one Fake object behind a mutex, because HLVDm may call from its worker while the
// test thread looks on. Programming can also be held at a chosen chunk; the worker then sleeps
// until the test grants a permit or releases everything.
struct Chunk {
  uint32_t address;
  std::vector<uint8_t> data;
};

// The mutex guards all the other fields. The one condition variable announces both a held worker
// and new permits or a release, so waiters test their own predicate. A negative hold_from means
// that nothing is held.
struct Fake {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, int32_t> results;
  std::vector<std::string> calls;
  std::vector<Chunk> chunks;
  uint16_t ids[4] = {0, 0, 0, 0};
  int32_t hold_from = -1;
  int32_t permits = 0;
  bool waiting = false;
  bool released = false;
  std::vector<int> handed_out;  // blocks of the fake's lists
};

Fake& F() {
  static Fake fake;
  return fake;
}

// Takes the mutex itself, so an export must have dropped its own lock before calling this. The
// call is logged even when a failure is scripted. Unscripted calls answer 0, except CmmFreeMemory,
// which answers 1.
int32_t Record(const char* name, const std::string& args = "") {
  Fake& f = F();
  std::lock_guard lock(f.mutex);
  f.calls.push_back(args.empty() ? std::string(name) : std::string(name) + " " + args);
  auto it = f.results.find(name);
  if (it != f.results.end()) return it->second;
  return std::string(name) == "CmmFreeMemory" ? 1 : 0;
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", v);
  return text;
}

void Reset() {
  Fake& f = F();
  std::lock_guard lock(f.mutex);
  f.results.clear();
  f.calls.clear();
  f.chunks.clear();
  f.hold_from = -1;
  f.permits = 0;
  f.released = false;
}

// The code stays in force for each later call of that name until it is overwritten or reset; the
// name must match the export exactly.
void SetResult(const char* name, int32_t code) {
  std::lock_guard lock(F().mutex);
  F().results[name] = code;
}

void SetFlashIds(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  std::lock_guard lock(F().mutex);
  F().ids[0] = a, F().ids[1] = b, F().ids[2] = c, F().ids[3] = d;
}

int32_t CallCount() {
  std::lock_guard lock(F().mutex);
  return static_cast<int32_t>(F().calls.size());
}

// A bad index throws from at(). The pointer refers into the log and holds only until the log next
// changes, so callers copy the text at once.
const char* Call(int32_t i) {
  std::lock_guard lock(F().mutex);
  return F().calls.at(static_cast<size_t>(i)).c_str();
}

int32_t ChunkCount() {
  std::lock_guard lock(F().mutex);
  return static_cast<int32_t>(F().chunks.size());
}

uint32_t ChunkAddress(int32_t i) {
  std::lock_guard lock(F().mutex);
  return F().chunks.at(static_cast<size_t>(i)).address;
}

uint32_t ChunkLength(int32_t i) {
  std::lock_guard lock(F().mutex);
  return static_cast<uint32_t>(F().chunks.at(static_cast<size_t>(i)).data.size());
}

const uint8_t* ChunkData(int32_t i) {
  std::lock_guard lock(F().mutex);
  return F().chunks.at(static_cast<size_t>(i)).data.data();
}

// Takes the zero-based index of the first chunk to hold. It is looked at when a chunk arrives, so
// it must be set before programming starts.
void HoldProgFlash(int32_t first) {
  std::lock_guard lock(F().mutex);
  F().hold_from = first;
}

// Permits add up, and one granted early is used by the next held chunk.
void PermitProgFlash(int32_t count) {
  std::lock_guard lock(F().mutex);
  F().permits += count;
  F().changed.notify_all();
}

// Also returns after a release, since no chunk would be held from then on and the wait would not
// end.
void WaitUntilHeld() {
  std::unique_lock lock(F().mutex);
  F().changed.wait(lock, [] { return F().waiting || F().released; });
}

void ReleaseAll() {
  std::lock_guard lock(F().mutex);
  F().released = true;
  F().changed.notify_all();
}

// Filled by position, so the order must follow the members of FakeCmdHook.
const FakeCmdHook kHook = {Reset, SetResult, SetFlashIds, CallCount, Call, ChunkCount, ChunkAddress,
                           ChunkLength, ChunkData, HoldProgFlash, PermitProgFlash, WaitUntilHeld, ReleaseAll};

}  // namespace

FL_EXPORT const FakeCmdHook* FakeCmdHookGet() { return &kHook; }

#ifndef FAKE_WITHOUT_LOGIN
FL_EXPORT int32_t CmmLogin(const char* module_ini, LoginInfo*, ThreadInfo*) {
  return Record("CmmLogin", module_ini != nullptr ? module_ini : "(null)");
}
#endif
FL_EXPORT int32_t CmmExitBurnsuite(ExitRequest* r) { return Record("CmmExitBurnsuite", std::to_string(r->mode)); }
FL_EXPORT int32_t CmmFindFlashLib(FlashLibRequest*, FlashLibInfo* info) {
  {
    // The inner scope ends the lock before Record takes the same mutex; locking it twice in one
    // thread would deadlock.
    std::lock_guard lock(F().mutex);
    for (int i = 0; i < 4; ++i) info->id[i] = F().ids[i];
  }
  return Record("CmmFindFlashLib");
}
FL_EXPORT int32_t CmmSelectFlashLib(FlashLibSelection* s) {
  return Record("CmmSelectFlashLib", Hex(s->id1) + " " + Hex(s->id4));
}
FL_EXPORT int32_t CmmSetFlashBaseAddress(BaseAddressRecord* r) {
  return Record("CmmSetFlashBaseAddress", Hex(r->flash_start));
}
FL_EXPORT int32_t CmmEnableProtectedAreas(uint32_t v) { return Record("CmmEnableProtectedAreas", Hex(v)); }
FL_EXPORT int32_t CmmEraseChip(EraseResult*) { return Record("CmmEraseChip"); }
FL_EXPORT int32_t CmmEraseSectors(EraseRange* r, EraseResult*, ThreadInfo*) {
  return Record("CmmEraseSectors", Hex(r->first) + " " + Hex(r->last));
}
FL_EXPORT int32_t CmmEraseBlocks(EraseRange* r, EraseResult*, ThreadInfo*) {
  return Record("CmmEraseBlocks", Hex(r->first) + " " + Hex(r->last));
}
FL_EXPORT int32_t CmmGetSectorStatus(StatusRequest* r, StatusResult*, ThreadInfo*) {
  return Record("CmmGetSectorStatus", Hex(r->first));
}
FL_EXPORT int32_t CmmProgFlash(ProgChunk* chunk) {
  Fake& f = F();
  {
    std::unique_lock lock(f.mutex);
    // The number of chunks stored so far is the index of this one. A held chunk is not stored yet,
    // so ChunkCount leaves it out.
    const auto index = static_cast<int32_t>(f.chunks.size());
    if (f.hold_from >= 0 && index >= f.hold_from) {
      f.waiting = true;
      f.changed.notify_all();
      f.changed.wait(lock, [&] { return f.permits > 0 || f.released; });
      // A release can wake the worker with no permit left, and the count must not drop below zero.
      if (f.permits > 0) --f.permits;
      f.waiting = false;
    }
    // Copies the bytes, so the record does not depend on what the caller does with its buffer
    // after the call.
    f.chunks.push_back({chunk->address, std::vector<uint8_t>(chunk->data, chunk->data + chunk->length)});
  }
  const int32_t result = Record("CmmProgFlash", Hex(chunk->address) + " " + std::to_string(chunk->length));
  // Done after logging, so the log shows the address the chunk was sent to.
  chunk->address += chunk->length;  // the command library moves the address along
  return result;
}
FL_EXPORT int32_t CmmReadFlash(ReadRequest* r, ReadBuffer* buffer, ThreadInfo*) {
  // A fixed pattern by position, whatever the address: 5A, 5B, 58 and so on, repeating after 256
  // bytes.
  for (uint32_t i = 0; i < r->length; ++i) buffer->buffer[i] = static_cast<uint8_t>(i ^ 0x5A);
  buffer->count = r->length;
  return Record("CmmReadFlash", Hex(r->address) + " " + std::to_string(r->length));
}
// Logs only the length of the password, not its bytes.
FL_EXPORT int32_t CmmSendPassword(PasswordRecord* p) { return Record("CmmSendPassword", std::to_string(p->length)); }
FL_EXPORT int32_t CmmCheckOldBurnsuite() { return Record("CmmCheckOldBurnsuite"); }
FL_EXPORT int32_t CmmGetCurrentThreadStatus() { return Record("CmmGetCurrentThreadStatus"); }
FL_EXPORT int32_t CmmGetProgress() { return Record("CmmGetProgress"); }
FL_EXPORT int32_t CmmStopCurrentThread() { return Record("CmmStopCurrentThread"); }
FL_EXPORT int32_t CmmFreeMemory(void*) { return Record("CmmFreeMemory"); }
#ifdef FAKE_WITH_OPTIONAL
FL_EXPORT int32_t CmmAddOwnPages(uint32_t v) { return Record("CmmAddOwnPages", Hex(v)); }
FL_EXPORT int32_t CmmProgStatusByte() { return Record("CmmProgStatusByte"); }
#endif
