#pragma once
// The simulated board as its delivered files describe it: the flash banks of
// the module ini, each bank's flash device (identifiers the board reports and
// the sectors of the device's flash-library file), and the boot and flash
// files the board's loaders expect to receive.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/model/object_records.h"

namespace ksim {

struct SectorGeom {
  uint32_t start = 0;
  uint32_t size = 0;
};

struct BankConfig {
  uint32_t start = 0;
  uint32_t end = 0;  // inclusive
  uint8_t mode = 0;  // FlashMode byte the host must send for this bank
  std::array<uint16_t, 4> ids{};
  uint32_t page_size = 0;  // 0: byte-programmed NOR; else whole aligned pages only
  std::vector<SectorGeom> sectors;
  std::string library_file;
};

struct BoardConfig {
  std::string module_ini;
  std::vector<BankConfig> banks;
  LoadableImage boot;   // what the ROM loader must receive after 0xD5
  LoadableImage flash;  // what the boot loader must receive in load frames
};

// Identifiers of the flash device fitted at a bank's start address.
std::array<uint16_t, 4> FlashDeviceIds(uint32_t bank_start);

// Flash-library file name for identifiers: id3 "x" id2 "x" id4 ".ini", lower-case hex.
std::string FlashLibraryFileName(const std::array<uint16_t, 4>& ids);

// Number in the syntax of the flash-library files: everything up to the first
// "x" dropped, then hex digits; another character gives 0xFFFFFFFF.
uint32_t ParseIniHex(const std::string& text);

// Reads the board from `program_dir` (Burnsuite.ini, flash libraries) and the
// module ini (default: program_dir/Target/KELBOARD/Mx/Modul.ini).
std::optional<BoardConfig> LoadBoardConfig(const std::string& program_dir, const std::string& module_ini,
                                           std::string* error);

}  // namespace ksim
