/*
 * Loads the download manager's library and fills a table of function pointers by export name.
 * There are two kinds of binding: one process-wide, kept in a static state, and DmLibrary objects
 * that hold a handle and table of their own. Both use LoadFromDir and ResolveInto and so accept
 * the same libraries. The process-wide table is empty until LoadDmLibrary has run and again after
 * UnloadDmLibrary.
 */
#include "updater/binding/halvor_burnsuite.h"

#include "platform/library.h"
#include "platform/paths.h"

namespace burnsuite {
namespace {

// The error fields are written by a failed load only; neither a later success nor an unload resets
// them.
struct BindingState {
  plat::LibHandle handle = nullptr;
  int error_code = 0;
  std::string error_text;
  DmEntryPoints dm;
};

// Built at the first call, so it is ready even for code that runs before main.
BindingState& State() {
  static BindingState state;
  return state;
}

template <typename Fn>
void Resolve(plat::LibHandle handle, Fn& slot, const char* name) {
  slot = reinterpret_cast<Fn>(plat::GetExport(handle, name));
}

// Looks the ten names up in the interface's order, then the optional ones;
// true when the ten are there.
bool ResolveInto(plat::LibHandle handle, DmEntryPoints& d) {
  Resolve(handle, d.DmLoadFile, "DmLoadFile");
  Resolve(handle, d.DmLogin, "DmLogin");
  Resolve(handle, d.DmFindFlashLib, "DmFindFlashLib");
  Resolve(handle, d.DmSelectFlashLib, "DmSelectFlashLib");
  Resolve(handle, d.DmEraseChip, "DmEraseChip");
  Resolve(handle, d.DmProgFlash, "DmProgFlash");
  Resolve(handle, d.DmGetCurrentThreadStatus, "DmGetCurrentThreadStatus");
  Resolve(handle, d.DmGetProgress, "DmGetProgress");
  Resolve(handle, d.DmExitBurnsuite, "DmExitBurnsuite");
  Resolve(handle, d.DmFreeMemory, "DmFreeMemory");
  Resolve(handle, d.DmGetHexFileInfo, "DmGetHexFileInfo");
  Resolve(handle, d.DmStopCurrentThread, "DmStopCurrentThread");
  Resolve(handle, d.DmSendPassword, "DmSendPassword");
  Resolve(handle, d.DmReadFlash, "DmReadFlash");
  Resolve(handle, d.DmSaveFile, "DmSaveFile");
  // The optional slots do not count here and may be null although the result is true, so they need
  // a test before use.
  return d.DmLoadFile && d.DmLogin && d.DmFindFlashLib && d.DmSelectFlashLib && d.DmEraseChip && d.DmProgFlash &&
         d.DmGetCurrentThreadStatus && d.DmGetProgress && d.DmExitBurnsuite && d.DmFreeMemory;
}

plat::LibHandle LoadFromDir(const std::string& program_dir, int& error_code, std::string& error_text) {
  std::string dir = program_dir.empty() ? plat::ProgramDir() : program_dir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  plat::LoadError error;
  plat::LibHandle handle = plat::LoadLibraryFile(dir + plat::LibraryFileName("HLVDm.dll"), &error);
  // On success the caller's error values are left as they were.
  if (handle == nullptr) {
    error_code = error.code;
    error_text = error.text;
  }
  return handle;
}

std::string FailureTextFor(int error_code) { return "FlashDll not loaded!\r\nError: " + std::to_string(error_code); }

}  // namespace

const DmEntryPoints& Dm() { return State().dm; }
int LoadErrorCode() { return State().error_code; }
const std::string& LoadErrorText() { return State().error_text; }

// When an export is missing the result is false but the handle is kept, so UnloadDmLibrary is
// still needed. It is also needed before another load, which overwrites the handle.
bool LoadDmLibrary(const std::string& program_dir) {
  BindingState& s = State();
  s.handle = LoadFromDir(program_dir, s.error_code, s.error_text);
  return s.handle != nullptr && ResolveDmExports();
}

bool ResolveDmExports() { return ResolveInto(State().handle, State().dm); }

// The null handle makes a second call do nothing. The table is emptied because its pointers must
// not be called once the library is released; references obtained from Dm() stay valid and then
// show null entries.
void UnloadDmLibrary() {
  BindingState& s = State();
  if (s.handle == nullptr) return;
  plat::FreeLibraryFile(s.handle);
  s.handle = nullptr;
  s.dm = DmEntryPoints{};
}

std::string BindingFailureText() { return FailureTextFor(State().error_code); }

DmLibrary::DmLibrary(const std::string& program_dir) {
  handle_ = LoadFromDir(program_dir, error_code_, error_text_);
  // A library that lacks an export stays loaded until the object goes.
  ok_ = handle_ != nullptr && ResolveInto(static_cast<plat::LibHandle>(handle_), dm_);
}

DmLibrary::~DmLibrary() {
  if (handle_ != nullptr) plat::FreeLibraryFile(static_cast<plat::LibHandle>(handle_));
}

std::string DmLibrary::FailureText() const { return FailureTextFor(error_code_); }

}  // namespace burnsuite
