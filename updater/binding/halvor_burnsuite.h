#pragma once
// The updater's binding to the download manager: loaded once from the program
// directory, ten exports required and a few optional ones resolved by name,
// released once at program end.
#include <string>

#include "iface/dm_api.h"

namespace burnsuite {

struct DmEntryPoints {
  DmLoadFileFn DmLoadFile = nullptr;
  DmLoginFn DmLogin = nullptr;
  DmFindFlashLibFn DmFindFlashLib = nullptr;
  DmSelectFlashLibFn DmSelectFlashLib = nullptr;
  DmEraseChipFn DmEraseChip = nullptr;
  DmProgFlashFn DmProgFlash = nullptr;
  DmGetCurrentThreadStatusFn DmGetCurrentThreadStatus = nullptr;
  DmGetProgressFn DmGetProgress = nullptr;
  DmExitBurnsuiteFn DmExitBurnsuite = nullptr;
  DmFreeMemoryFn DmFreeMemory = nullptr;
  // Optional: not among the ten the binding requires, empty when the library
  // lacks them. The image check uses DmGetHexFileInfo, reading a device back
  // the password, read and save exports.
  DmGetHexFileInfoFn DmGetHexFileInfo = nullptr;
  DmStopCurrentThreadFn DmStopCurrentThread = nullptr;
  DmSendPasswordFn DmSendPassword = nullptr;
  DmReadFlashFn DmReadFlash = nullptr;
  DmSaveFileFn DmSaveFile = nullptr;

  bool CanReadBack() const { return DmSendPassword && DmReadFlash && DmSaveFile; }
};

// Process-wide binding state.
const DmEntryPoints& Dm();
// The system error code recorded by a failed load; 0 until a load fails.
int LoadErrorCode();
// The loader's explanation of a failed load, for the log.
const std::string& LoadErrorText();

// Loads `<program dir>/HLVDm.so` and resolves the exports; true when the library
// is loaded and all ten are present. `program_dir` defaults to the executable's.
bool LoadDmLibrary(const std::string& program_dir = "");
// The resolution step alone: true only if all ten entry points are present.
bool ResolveDmExports();
// Releases a loaded library once (program end).
void UnloadDmLibrary();

// The box text for a failed binding.
std::string BindingFailureText();

// A binding of its own, held for the object's lifetime: loaded and resolved
// at construction, released at destruction.
class DmLibrary {
 public:
  // `program_dir` defaults to the executable's directory.
  explicit DmLibrary(const std::string& program_dir = "");
  ~DmLibrary();
  DmLibrary(const DmLibrary&) = delete;
  DmLibrary& operator=(const DmLibrary&) = delete;

  // Loaded and all ten exports present.
  bool ok() const { return ok_; }
  const DmEntryPoints& entry_points() const { return dm_; }
  int error_code() const { return error_code_; }
  const std::string& error_text() const { return error_text_; }
  std::string FailureText() const;

 private:
  void* handle_ = nullptr;
  bool ok_ = false;
  int error_code_ = 0;
  std::string error_text_;
  DmEntryPoints dm_;
};

}  // namespace burnsuite
