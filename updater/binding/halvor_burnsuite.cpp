#include "updater/binding/halvor_burnsuite.h"

#include "platform/library.h"
#include "platform/paths.h"

namespace burnsuite {
namespace {

struct BindingState {
  plat::LibHandle handle = nullptr;
  int error_code = 0;
  std::string error_text;
  DmEntryPoints dm;
};

BindingState& State() {
  static BindingState state;
  return state;
}

template <typename Fn>
void Resolve(Fn& slot, const char* name) {
  slot = reinterpret_cast<Fn>(plat::GetExport(State().handle, name));
}

}  // namespace

const DmEntryPoints& Dm() { return State().dm; }
int LoadErrorCode() { return State().error_code; }
const std::string& LoadErrorText() { return State().error_text; }

bool LoadDmLibrary(const std::string& program_dir) {
  BindingState& s = State();
  std::string dir = program_dir.empty() ? plat::ProgramDir() : program_dir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  plat::LoadError error;
  s.handle = plat::LoadLibraryFile(dir + plat::LibraryFileName("HLVDm.dll"), &error);
  if (s.handle == nullptr) {
    s.error_code = error.code;
    s.error_text = error.text;
    return false;
  }
  return ResolveDmExports();
}

bool ResolveDmExports() {
  DmEntryPoints& d = State().dm;
  // Resolution order as the interface lists them.
  Resolve(d.DmLoadFile, "DmLoadFile");
  Resolve(d.DmLogin, "DmLogin");
  Resolve(d.DmFindFlashLib, "DmFindFlashLib");
  Resolve(d.DmSelectFlashLib, "DmSelectFlashLib");
  Resolve(d.DmEraseChip, "DmEraseChip");
  Resolve(d.DmProgFlash, "DmProgFlash");
  Resolve(d.DmGetCurrentThreadStatus, "DmGetCurrentThreadStatus");
  Resolve(d.DmGetProgress, "DmGetProgress");
  Resolve(d.DmExitBurnsuite, "DmExitBurnsuite");
  Resolve(d.DmFreeMemory, "DmFreeMemory");
  return d.DmLoadFile && d.DmLogin && d.DmFindFlashLib && d.DmSelectFlashLib && d.DmEraseChip && d.DmProgFlash &&
         d.DmGetCurrentThreadStatus && d.DmGetProgress && d.DmExitBurnsuite && d.DmFreeMemory;
}

void UnloadDmLibrary() {
  BindingState& s = State();
  if (s.handle == nullptr) return;
  plat::FreeLibraryFile(s.handle);
  s.handle = nullptr;
  s.dm = DmEntryPoints{};
}

std::string BindingFailureText() { return "FlashDll not loaded!\r\nError: " + std::to_string(State().error_code); }

}  // namespace burnsuite
