/*
 * Reads a protocol section from the module's INI file, which names the network library and holds
 * the port settings, then runs the login in a fixed order. The library and its two entry points
 * come first, the boot phase on the serial port next, and select, initialize and the one-byte
 * login command last. StopRequested is polled between the phases while the shared progress value
 * climbs from 10 to 100. On success the library stays loaded in the state, where Exchange uses it.
 */
#include "cmd/login_thread.h"

#include "cmd/config/module_ini.h"
#include "cmd/frame/state.h"
#include "cmd/login/bootstrap.h"
#include "cmd/protocol/exchange.h"
#include "cmd/protocol/wire_codes.h"
#include "iface/return_codes.h"
#include "platform/library.h"
#include "platform/little_endian.h"

namespace hlvcmd {

namespace {
constexpr int32_t kDownloadAbsent = 65535;
constexpr int32_t kRawMode = 0x80;

// Both stop checks before the port phase release the library again.
bool StoppedReleasing(State& state) {
  if (!StopRequested()) return false;
  state.net.Release();
  return true;
}
}  // namespace

std::string NetLibraryDirectory() {
  std::string own = plat::LoadedModulePath("HLVCmd.so");
  return plat::DirectoryOf(own.empty() ? plat::ExecutablePath() : own);
}

int32_t LoginThread(State& state, const std::string& module_ini, LoginInfo* info) {
  auto& progress = state.worker.progress;
  state.module_ini = module_ini;
  ModuleIni ini(state.module_ini);

  const std::string section = ini.Text("General", "ProtocolToUse", 19);
  if (section.empty()) return rc::kInvalidFileFormat;
  const std::string dll_name = ini.Text(section, "DllName", 254);
  if (dll_name.empty()) return rc::kInvalidFileFormat;
  // The name comes from a file: it may only name a library beside this one.
  if (!plat::IsSafeLibraryName(dll_name)) return rc::kNetworkDllNotFound;
  if (!state.net.Load(NetLibraryDirectory() + "/" + plat::LibraryFileName(dll_name)))
    return rc::kNetworkDllNotFound;
  if (StoppedReleasing(state)) return rc::kFailed;
  // Both entry points are looked up before the boot phase starts, so a library lacking one ends
  // the login while the target is still untouched.
  auto initialize = reinterpret_cast<NetInitializeFn>(state.net.Export("NetInitialize"));
  if (initialize == nullptr) {
    state.net.Release();
    return rc::kNetworkDllError;
  }
  if (StoppedReleasing(state)) return rc::kFailed;
  progress.store(10);
  auto select_params = reinterpret_cast<NetSelectParamsFn>(state.net.Export("NetSelectParams"));
  if (select_params == nullptr) {
    state.net.Release();
    return rc::kNetworkDllError;
  }

  BootTarget target;
  target.com = PortText(ini, section, 9);
  if (target.com.empty()) return rc::kInvalidFileFormat;
  if (ini.Text(section, "Baud", 19).empty()) return rc::kInvalidFileFormat;
  target.baud = ini.Decimal(section, "Baud", 19);
  // The default stands for a missing key. A value of 1 downloads both boot files; other values,
  // such as 0 or 2, attach to a resident loader.
  const int32_t download = ini.Int("Boot", "Download", kDownloadAbsent);
  if (download == kDownloadAbsent) return rc::kInvalidFileFormat;
  target.lines = ReadLineSettings(ini);

  int32_t booted;
  if (download == 1) {
    const std::string boot_file = ini.Text("Boot", "BootFile", 49);
    const std::string flash_file = ini.Text("Boot", "FlashFile", 49);
    if (boot_file.empty() || flash_file.empty()) return rc::kInvalidFileFormat;
    booted = BootstrapDownload(target, ini.Directory() + boot_file, ini.Directory() + flash_file, progress);
  } else {
    booted = AttachResident(target, progress);
  }
  if (booted != 0) return booted;
  if (StopRequested()) return rc::kFailed;

  progress.store(70);
  const int32_t selected = select_params(state.module_ini.c_str(), section.c_str());
  if (StopRequested()) return rc::kFailed;
  progress.store(80);
  // Only the low byte of the answer counts: 0x0100 is a failure, 0x0101 a success.
  if ((selected & 0xFF) == 0) return rc::kFailed;
  initialize(kRawMode, nullptr);
  if (StopRequested()) return rc::kFailed;
  progress.store(90);

  uint8_t* b = state.exchange;
  b[0] = Byte(FlashCommand::kLogin);
  if (int32_t r = Exchange(state, 1).code; r != 0) return r;
  constexpr size_t kLoginReply = 6;
  // The fields below reach up to b[5]: a 16-bit value in b[1..2], then three single bytes. A
  // shorter reply would fill them with leftovers of the shared buffer.
  if (state.reply_length < kLoginReply) return rc::kToFewBytes;
  if (info != nullptr) {
    info->value = plat::Get16(b + 1);
    info->bytes[0] = b[3];
    info->bytes[1] = b[4];
    info->bytes[2] = b[5];
  }
  if (StopRequested()) return rc::kFailed;
  progress.store(100);
  return rc::kSuccessful;
}

}  // namespace hlvcmd
