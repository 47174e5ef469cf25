// Binding, routing of status/progress/stop, and the small forwarders.
#include "dm/frame/api.h"
#include "dm/frame/command_library.h"
#include "dm/frame/state.h"
#include "iface/cmm_api.h"
#include "iface/return_codes.h"

namespace dm {

int32_t Login(const char* module_ini, LoginInfo* login, ThreadInfo* thread) {
  State& s = GetState();
  // A std::string must not be built from null, so a null path becomes an empty one for the
  // binding, while login_fn still gets the caller's pointer.
  const std::string ini = module_ini != nullptr ? module_ini : "";
  if (cmd::Bind(ini) != rc::kSuccessful) return rc::kCommandDllNotFound;
  auto login_fn = cmd::Find<CmmLoginFn>("CmmLogin");
  if (login_fn == nullptr) return rc::kCommandDllError;
  // Progress and routing are set before login_fn, because the login may go on in the background.
  // From then on, status and progress queries have to reach the command library.
  s.progress.store(-1);
  s.module_ini = ini;
  s.routed.store(true);
  const int32_t result = login_fn(module_ini, login, thread);
  // Set whatever login_fn answered; the result goes to the caller unchanged.
  s.logged_in = true;
  s.geometry.bank = 0;
  return result;
}

int32_t ExitBurnsuite(ExitRequest* request) {
  State& s = GetState();
  auto fn = cmd::Find<CmmExitBurnsuiteFn>("CmmExitBurnsuite");
  if (fn == nullptr) return rc::kCommandDllError;
  s.routed.store(false);
  const int32_t result = fn(request);
  s.logged_in = false;
  // Released only after fn has returned, since its code lives in that library.
  cmd::Release();
  return result;
}

int32_t GetCurrentThreadStatus() {
  State& s = GetState();
  // HLVDm's own worker comes first: while it runs, the routed flag does not matter.
  if (s.worker.active()) return rc::kThreadRunning;
  if (s.routed.load()) {
    auto fn = cmd::Find<CmmGetCurrentThreadStatusFn>("CmmGetCurrentThreadStatus");
    return fn != nullptr ? fn() : rc::kCommandDllError;
  }
  return s.worker.last_status();
}

int32_t GetProgress() {
  State& s = GetState();
  const int32_t progress = s.progress.load();
  // -1 is the mark set by Login; any other value is HLVDm's own progress.
  if (progress != -1) return progress;
  auto fn = cmd::Find<CmmGetProgressFn>("CmmGetProgress");
  return fn != nullptr ? fn() : rc::kCommandDllError;
}

int32_t StopCurrentThread() {
  State& s = GetState();
  if (s.routed.load()) {
    auto fn = cmd::Find<CmmStopCurrentThreadFn>("CmmStopCurrentThread");
    return fn != nullptr ? fn() : rc::kCommandDllError;
  }
  return s.worker.Stop();
}

int32_t FreeMemory(void* block) {
  State& s = GetState();
  if (s.registry.Release(block)) return rc::kSuccessful;
  auto fn = cmd::Find<CmmFreeMemoryFn>("CmmFreeMemory");
  if (fn == nullptr) return rc::kCommandDllError;
  // Not reached for HLVDm's own blocks, so releasing one of those leaves the routing as it was.
  s.routed.store(false);
  return fn(block);
}

int32_t SendPassword(PasswordRecord* password) {
  State& s = GetState();
  auto fn = cmd::Find<CmmSendPasswordFn>("CmmSendPassword");
  if (fn == nullptr) return rc::kCommandDllError;
  s.routed.store(false);
  const int32_t result = fn(password);
  s.password_accepted = result == rc::kSuccessful;
  return result;
}

int32_t EnableProtectedAreas(uint32_t value) {
  State& s = GetState();
  // Stored before the lookup, so the value is kept even when the export is missing.
  s.protected_unlocked = value;
  auto fn = cmd::Find<CmmEnableProtectedAreasFn>("CmmEnableProtectedAreas");
  if (fn == nullptr) return rc::kCommandDllError;
  s.routed.store(false);
  return fn(value);
}

int32_t AddOwnPages(uint32_t value) {
  // A missing export also costs the binding: Find releases it, and later forwarded calls answer
  // kCommandDllError until the next Login.
  auto fn = cmd::Find<CmmAddOwnPagesFn>("CmmAddOwnPages");
  if (fn == nullptr) return rc::kCommandDllError;
  GetState().routed.store(false);
  return fn(value);
}

int32_t CheckOldBurnsuite() {
  auto fn = cmd::Find<CmmCheckOldBurnsuiteFn>("CmmCheckOldBurnsuite");
  if (fn == nullptr) return rc::kCommandDllError;
  GetState().routed.store(false);
  return fn();
}

}  // namespace dm
