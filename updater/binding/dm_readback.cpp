/*
 * Binds seven download-manager exports for the lifetime of one object. The constructor loads the
 * library and looks the names up, and the destructor gives the handle back. Pointers taken from
 * the table must not outlive the object.
 */
#include "updater/binding/dm_readback.h"

#include "platform/library.h"
#include "platform/paths.h"

namespace burnsuite {
namespace {

template <typename Fn>
void Resolve(plat::LibHandle handle, Fn& slot, const char* name) {
  slot = reinterpret_cast<Fn>(plat::GetExport(handle, name));
}

}  // namespace

DmReadbackLibrary::DmReadbackLibrary(const std::string& program_dir) {
  std::string dir = program_dir.empty() ? plat::ProgramDir() : program_dir;
  // "/opt/fw" and "/opt/fw/" lead to the same file.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  handle_ = plat::LoadLibraryFile(dir + plat::LibraryFileName("HLVDm.dll"));
  if (handle_ == nullptr) return;
  auto* h = static_cast<plat::LibHandle>(handle_);
  Resolve(h, dm_.DmSendPassword, "DmSendPassword");
  Resolve(h, dm_.DmReadFlash, "DmReadFlash");
  Resolve(h, dm_.DmSaveFile, "DmSaveFile");
  Resolve(h, dm_.DmGetHexFileInfo, "DmGetHexFileInfo");
  Resolve(h, dm_.DmLoadFile, "DmLoadFile");
  Resolve(h, dm_.DmGetCurrentThreadStatus, "DmGetCurrentThreadStatus");
  Resolve(h, dm_.DmFreeMemory, "DmFreeMemory");
  // One missing export makes the binding not ok, though the others stay filled in and the library
  // stays loaded until destruction.
  ok_ = dm_.DmSendPassword && dm_.DmReadFlash && dm_.DmSaveFile && dm_.DmGetHexFileInfo && dm_.DmLoadFile &&
        dm_.DmGetCurrentThreadStatus && dm_.DmFreeMemory;
}

DmReadbackLibrary::~DmReadbackLibrary() {
  if (handle_ != nullptr) plat::FreeLibraryFile(static_cast<plat::LibHandle>(handle_));
}

}  // namespace burnsuite
