/*
 * Decides whether a firmware file may be flashed, without touching the device. CheckImage loads
 * the file through the download manager, asks for the address runs it holds and compares them with
 * the flash banks of the module ini. The first failed test ends the check with a return code and a
 * sentence for the user.
 */
#include "updater/flash/preflight.h"

#include <vector>

#include "platform/flash_banks.h"
#include "updater/binding/dm_start.h"

namespace flashseq {
namespace {

// Both ends are inclusive, and a run must fit inside a single bank: one that crosses from one bank
// into the next is refused even if they adjoin.
bool InBanks(const std::vector<plat::FlashBank>& banks, uint64_t first, uint64_t last) {
  for (const plat::FlashBank& b : banks)
    if (first >= b.first && last <= b.last) return true;
  return false;
}

std::string Hex(uint64_t v) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  // The do-while yields a digit even for 0. Padding makes at least six digits, so 0x1F prints as
  // 0x00001F; longer values keep all theirs.
  do {
    s.insert(s.begin(), kDigits[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  while (s.size() < 6) s.insert(s.begin(), '0');
  return "0x" + s;
}

PreflightResult Fail(ReturnCode code, std::string reason) { return {false, code, std::move(reason)}; }

PreflightResult LoadFailure(ReturnCode code, const std::string& path) {
  switch (code) {
    case ReturnCode::kLoadFileError:
      return Fail(code, "The firmware file " + path + " cannot be read (missing, empty or not a regular file).");
    case ReturnCode::kChecksumError:
      return Fail(code, "The firmware file " + path + " is damaged: a record's checksum is wrong.");
    case ReturnCode::kInvalidFileFormat:
      return Fail(code, "The firmware file " + path + " is not a valid Intel-HEX image: a line is damaged or the file ends early.");
    default:
      return Fail(code, std::string("The firmware file ") + path + " could not be loaded: " + ReturnCodeName(code) + ".");
  }
}

}  // namespace

PreflightExports LoadedPreflightExports() {
  const burnsuite::DmEntryPoints& dm = burnsuite::Dm();
  return {dm.DmLoadFile, dm.DmGetCurrentThreadStatus, dm.DmGetHexFileInfo, dm.DmFreeMemory};
}

PreflightResult CheckImage(const PreflightExports& dm, const std::string& module_ini, const std::string& path,
                           std::stop_token stop, const std::string& shown_name) {
  // The shown name serves the messages alone; the load below uses `path`.
  const std::string& hex_path = shown_name.empty() ? path : shown_name;
  if (!dm.load || !dm.status || !dm.hex_file_info || !dm.free_memory)
    return Fail(ReturnCode::kDmDllError, "The download manager cannot check firmware files.");

  ThreadInfo thread{};
  const burnsuite::DmStatus load =
      burnsuite::StartAndWait(dm.status, nullptr, "DmLoadFile", [&] { return dm.load(path.c_str(), 0, &thread); },
                              {.deadline = burnsuite::kLoadImageLimit}, std::move(stop));
  // Tested first, so that a cancelled check is not blamed on the file or the download manager.
  if (load.stopped()) return Fail(load.code, "The check of the firmware file was cancelled.");
  if (load.start_refused)
    return Fail(load.code, "The download manager cannot check firmware files: " + load.reason + ".");
  if (load.code != ReturnCode::kSuccessful) return LoadFailure(load.code, hex_path);

  HexFileInfo info{};
  const ReturnCode runs = ReturnCodeFromRaw(dm.hex_file_info(0, &info));
  std::vector<HexSector> extents;
  if (runs == ReturnCode::kSuccessful && info.sectors != nullptr) {
    // The download manager allocated the array, so the runs are copied and it is handed back
    // before any of the returns below.
    extents.assign(info.sectors, info.sectors + info.sector_count);
    dm.free_memory(info.sectors);
  }
  if (runs == ReturnCode::kInvalidFileFormat)
    return Fail(runs, "The firmware file " + hex_path + " gives one address two different values.");
  if (runs != ReturnCode::kSuccessful)
    return Fail(runs, std::string("The firmware file ") + hex_path + " cannot be checked: " + ReturnCodeName(runs) + ".");
  if (info.image_size == 0 || extents.empty())
    return Fail(ReturnCode::kFileNotFound, "The firmware file " + hex_path + " holds no data.");

  const std::vector<plat::FlashBank> banks = plat::ReadFlashBanks(module_ini);
  if (banks.empty())
    return Fail(ReturnCode::kInvalidFileFormat, "The module ini " + module_ini + " describes no flash bank.");
  // One run outside the banks refuses the whole image, and the message names the first such run.
  for (const HexSector& run : extents)
    if (!InBanks(banks, run.first, run.last))
      return Fail(ReturnCode::kAddressInvalid, "The firmware file " + hex_path + " holds data at " + Hex(run.first) +
                                                   "-" + Hex(run.last) + ", outside the flash of this device.");
  return {true, ReturnCode::kSuccessful, {}};
}

// Uses the bound exports, with no way to cancel and with the path itself in the messages.
PreflightResult CheckImage(const std::string& module_ini, const std::string& hex_path) {
  return CheckImage(LoadedPreflightExports(), module_ini, hex_path);
}

}  // namespace flashseq
