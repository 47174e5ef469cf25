#pragma once
// The flash layout: the blocks of a flash-library file placed at the module
// ini's FlashStart of a bank and cut at its FlashEnd.
#include <cstdint>
#include <string>
#include <vector>

#include "dm/geometry/ini_number.h"
#include "iface/records.h"

namespace dm {

struct SectorTable {
  int32_t code = 0;            // 0, or 225 when a value is missing
  bool table_started = false;  // NumberOfBlocks was read: a table is handed out
  uint16_t block_count = 0;    // what the record's count says
  std::vector<SectorBlock> blocks;  // as many entries as the handed-out table
  uint32_t flash_id = 0;
  uint32_t flash_size = 0;
  bool has_extent = false;  // at least one block was read to the end
  uint32_t flash_start = 0;
  uint32_t flash_end = 0;
};

SectorTable ReadSectorTable(const IniFile& module_ini, const IniFile& library, unsigned bank);

// The flash-library file of a device: <program dir>/<INIFilePath of
// Burnsuite.ini>/<id3>x<id2>x<id4>.ini, ids as four lower-case hex digits.
std::string FlashLibraryPath(const FlashLibInfo& id, const std::string& program_dir);

}  // namespace dm
