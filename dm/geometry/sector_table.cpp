/*
 * Builds the sector layout from two ini files and forms the path of a device's flash-library file.
 * ReadSectorTable takes the bank's start, end and mode from the module ini, then walks the
 * library's blocks in order, shifting each by the flash start, until one reaches the flash end.
 * The result code starts as a failure and changes only in the last step, so an early return
 * reports an error along with what was gathered so far.
 */
#include "dm/geometry/sector_table.h"

#include <cstdio>

#include "iface/return_codes.h"
#include "platform/profile.h"

namespace dm {
namespace {
// Serves as the default for a missing key, so a file that really says 65535 counts as missing
// wherever this is tested.
constexpr int32_t kAbsent = 65535;
}

SectorTable ReadSectorTable(const IniFile& module_ini, const IniFile& library, unsigned bank) {
  SectorTable t;
  t.code = rc::kInvalidFileFormat;
  const std::string end_text = module_ini.TextOr("FlashConfig", BankKey("FlashEnd", bank), 255);
  const std::string start_text = module_ini.TextOr("FlashConfig", BankKey("FlashStart", bank), 255);
  const std::string mode_text = module_ini.TextOr("FlashConfig", BankKey("FlashMode", bank), 255);
  if (end_text.empty() || start_text.empty() || mode_text.empty()) return t;
  const uint64_t flash_end = ParseIniHex(end_text);
  const uint32_t flash_start = ParseIniHex(start_text);
  const uint32_t size_factor = ParseIniHex(mode_text) == 0 ? 2 : 1;

  const int32_t declared = library.Number("General", "NumberOfBlocks", kAbsent);
  // The limit also keeps the count within the 16-bit block_count.
  if (declared < 0 || declared >= kAbsent) return t;
  t.table_started = true;
  t.blocks.assign(static_cast<size_t>(declared), SectorBlock{});
  t.flash_id = static_cast<uint32_t>(library.Number("General", "FlashID", kAbsent));
  t.block_count = static_cast<uint16_t>(declared);

  uint64_t last_end = 0;
  size_t read = 0;
  for (int32_t b = 1; b <= declared; ++b) {
    const std::string section = "Block " + std::to_string(b);
    const std::string offset = library.TextOr(section, "Offset", 255);
    // From here an early return leaves `blocks` at the declared size, with zeroed entries for the
    // blocks not reached.
    if (offset.empty()) return t;
    const std::string sector_size = library.TextOr(section, "SectorSize", 255);
    if (sector_size.empty()) return t;
    const int32_t count = library.Number(section, "NumberOfSectors", kAbsent);
    if (count == kAbsent) return t;
    SectorBlock& block = t.blocks[read++];
    block.start = ParseIniHex(offset) + flash_start;
    block.sector_size = ParseIniHex(sector_size) * size_factor;
    block.sector_count = static_cast<uint16_t>(count);
    const uint64_t size = block.sector_size;
    uint64_t end = block.start + size * block.sector_count;
    if (end >= flash_end) {
      // A sector that FlashEnd cuts in part stays in the table.
      if (size != 0) {
        // Only whole sectors past the end go. With `end` 0x3000, FlashEnd 0x2900 and sectors of
        // 0x400, 0x700 / 0x400 drops one, and the block ends at 0x2C00.
        const uint64_t drop = (end - flash_end) / size;
        block.sector_count = static_cast<uint16_t>(drop >= block.sector_count ? 0 : block.sector_count - drop);
        end = block.start + size * block.sector_count;
      }
      last_end = end;
      break;
    }
    last_end = end;
  }
  t.blocks.resize(read);
  t.block_count = static_cast<uint16_t>(read);
  if (read > 0) {
    t.has_extent = true;
    t.flash_start = t.blocks.front().start;
    t.flash_end = static_cast<uint32_t>(last_end);
  }
  t.flash_size = static_cast<uint32_t>(library.Number("General", "FlashSize", 0));
  t.code = rc::kSuccessful;
  return t;
}

std::string FlashLibraryPath(const FlashLibInfo& id, const std::string& program_dir) {
  const std::string dir = plat::NativePath(
      plat::GetProfileString(program_dir + "/Burnsuite.ini", "Paths", "INIFilePath", "", 99));
  char name[32];
  std::snprintf(name, sizeof name, "%.4x" "x" "%.4x" "x" "%.4x.ini", id.id[2], id.id[1], id.id[3]);
  std::string path = program_dir + "/" + dir + "/" + name;
  std::string clean;
  // An empty `dir` leaves two slashes in a row; runs of them collapse to one.
  for (const char c : path)
    if (!(c == '/' && !clean.empty() && clean.back() == '/')) clean.push_back(c);
  return clean;
}

}  // namespace dm
