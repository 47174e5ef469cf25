#pragma once
// The download manager's read-back exports (password, read, save, image
// info), bound beside the flash sequence's ten. The library is loaded a second
// time by the same path, which only takes another reference: the state behind
// both bindings is one.
#include <string>

#include "iface/dm_api.h"

namespace burnsuite {

struct DmReadbackEntryPoints {
  DmSendPasswordFn DmSendPassword = nullptr;
  DmReadFlashFn DmReadFlash = nullptr;
  DmSaveFileFn DmSaveFile = nullptr;
  DmGetHexFileInfoFn DmGetHexFileInfo = nullptr;
  DmLoadFileFn DmLoadFile = nullptr;
  DmGetCurrentThreadStatusFn DmGetCurrentThreadStatus = nullptr;
  DmFreeMemoryFn DmFreeMemory = nullptr;
};

class DmReadbackLibrary {
 public:
  // `program_dir` defaults to the executable's directory.
  explicit DmReadbackLibrary(const std::string& program_dir = "");
  ~DmReadbackLibrary();
  DmReadbackLibrary(const DmReadbackLibrary&) = delete;
  DmReadbackLibrary& operator=(const DmReadbackLibrary&) = delete;

  bool ok() const { return ok_; }
  const DmReadbackEntryPoints& entry_points() const { return dm_; }

 private:
  void* handle_ = nullptr;
  bool ok_ = false;
  DmReadbackEntryPoints dm_;
};

}  // namespace burnsuite
