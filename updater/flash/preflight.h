#pragma once
// The image check made before a device is touched: the HEX file is loaded with
// the download manager's own reader and must hold data, lie wholly in the
// module ini's flash banks and give no address two different bytes. A file
// that fails here would otherwise be found out only after the chip was erased.
#include <cstdint>
#include <stop_token>
#include <string>

#include "updater/binding/halvor_burnsuite.h"
#include "iface/dm_api.h"
#include "iface/return_codes.h"

namespace flashseq {

struct PreflightResult {
  bool ok = false;
  ReturnCode code = ReturnCode::kFailed;
  std::string reason;  // for the user; empty when ok
};

// The exports the check needs.
struct PreflightExports {
  DmLoadFileFn load = nullptr;
  DmGetCurrentThreadStatusFn status = nullptr;
  DmGetHexFileInfoFn hex_file_info = nullptr;
  DmFreeMemoryFn free_memory = nullptr;
};

// The exports of the process's loaded download manager.
PreflightExports LoadedPreflightExports();

// Checks `hex_path` against the banks of `module_ini` (section FlashConfig).
// Blocks until the load has ended (burnsuite::WaitForDm); never call it on a
// GUI thread: the reader may show a box and wait for it.
// Reasons name the file `shown_name` (the package the user chose), or
// `hex_path` when it is empty.
PreflightResult CheckImage(const PreflightExports& dm, const std::string& module_ini, const std::string& hex_path,
                           std::stop_token stop = {}, const std::string& shown_name = "");
PreflightResult CheckImage(const std::string& module_ini, const std::string& hex_path);

}  // namespace flashseq
