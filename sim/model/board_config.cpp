/*
 * Builds a BoardConfig from the ini files of a program folder. LoadBoardConfig walks the banks of
 * the module ini: a bank's start address picks its device identifiers, these name the
 * flash-library file, and ReadSectors turns that file's blocks into a sector list. The boot and
 * flash files are then parsed from the module ini's folder. Failures are reported through the
 * shared error string, and the first one ends the load with nullopt, so a half-filled board is not
 * returned.
 */
#include "sim/model/board_config.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/profile.h"

namespace ksim {
namespace {

// The two flash devices of the board: the external NOR flash and the
// page-programmed memory from 0xC00000 up.
constexpr uint32_t kPageRegionStart = 0xC00000;
constexpr std::array<uint16_t, 4> kNorIds{0x004B, 0x0100, 0x4B10, 0x0001};
constexpr std::array<uint16_t, 4> kPageIds{0x004B, 0x0080, 0x4B20, 0x0002};

// Bank 0 uses the bare key and later banks append their number: FlashStart, FlashStart1,
// FlashStart2.
std::string BankKey(const char* base, size_t bank) {
  return bank == 0 ? std::string(base) : std::string(base) + std::to_string(bank);
}

std::optional<std::vector<uint8_t>> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::optional<LoadableImage> LoadObjectFile(const std::string& path, std::string* error) {
  auto bytes = ReadWhole(path);
  if (!bytes) {
    *error = "cannot read " + path;
    return std::nullopt;
  }
  std::string why;
  // The image holds copies of the data, so it may outlive bytes. LoadImage knows no file name,
  // hence the path put before its message.
  auto img = LoadImage(*bytes, &why);
  if (!img) *error = path + ": " + why;
  return img;
}

// A bare file name has an empty parent; "." keeps the later dir + "/" + name from pointing at the
// root.
std::string DirOf(const std::string& path) {
  auto p = std::filesystem::path(path).parent_path();
  return p.empty() ? std::string(".") : p.string();
}

bool ReadSectors(const std::string& file, BankConfig& bank, std::string* error) {
  const plat::ProfileText lib = plat::ProfileText::Load(file);
  auto blocks = lib.Get("General", "NumberOfBlocks");
  if (!blocks) {
    *error = "flash library " + file + " is missing or has no NumberOfBlocks";
    return false;
  }
  // Sizes double for a 16-bit bus (mode 0), as the host computes them.
  const uint32_t factor = bank.mode == 0 ? 2 : 1;
  const int32_t n = plat::ParseProfileInt(*blocks);
  // Block sections count from 1. With n at 0 or below nothing is added, and the empty-list test
  // after the loop reports it.
  for (int32_t b = 1; b <= n; ++b) {
    const std::string sec = "Block " + std::to_string(b);
    auto off = lib.Get(sec, "Offset");
    auto size = lib.Get(sec, "SectorSize");
    auto count = lib.Get(sec, "NumberOfSectors");
    if (!off || !size || !count) {
      *error = file + ": [" + sec + "] incomplete";
      return false;
    }
    const uint32_t start = bank.start + ParseIniHex(*off);
    // Only the size is doubled, not the offset: a SectorSize of 8000 gives 0x10000 in mode 0 and
    // 0x8000 otherwise.
    const uint32_t sz = ParseIniHex(*size) * factor;
    const int32_t cnt = plat::ParseProfileInt(*count);
    if (sz == 0 || cnt < 0) {
      *error = file + ": [" + sec + "] has no sectors";
      return false;
    }
    for (int32_t i = 0; i < cnt; ++i) {
      // 64 bits keep a sector near the top of the address space from wrapping to a low address and
      // passing the end test. With a bank end of 0x1FFFF and 0x10000-byte sectors from 0, the
      // sector at 0x10000 stays and the one at 0x20000 is dropped.
      const uint64_t s = uint64_t{start} + uint64_t{sz} * static_cast<uint32_t>(i);
      if (s + sz - 1 > bank.end) break;  // the module ini's bank end cuts the device
      bank.sectors.push_back({static_cast<uint32_t>(s), sz});
    }
  }
  // Without the key page_size stays 0, which NorFlash::Program takes as no page rule.
  if (auto page = lib.Get("General", "PageSize")) bank.page_size = static_cast<uint32_t>(plat::ParseProfileInt(*page));
  if (bank.sectors.empty()) {
    *error = file + ": no sector lies inside the bank";
    return false;
  }
  return true;
}

}  // namespace

std::array<uint16_t, 4> FlashDeviceIds(uint32_t bank_start) {
  return bank_start >= kPageRegionStart ? kPageIds : kNorIds;
}

std::string FlashLibraryFileName(const std::array<uint16_t, 4>& ids) {
  char buf[32];
  // The identifiers 004b, 0100, 4b10, 0001 give 4b10x0100x0001.ini; ids[0] plays no part in the
  // name.
  std::snprintf(buf, sizeof buf, "%.4x" "x%.4x" "x%.4x.ini", ids[2], ids[1], ids[3]);
  return buf;
}

uint32_t ParseIniHex(const std::string& text) {
  std::string s = text;
  if (auto x = s.find_first_of("xX"); x != std::string::npos) s = s.substr(x + 1);
  uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return 0xFFFFFFFFu;
    // Each digit moves the value up four bits: "0x1F" is cut to "1F" and gives 1, then 0x1F. Empty
    // text gives 0.
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  return v;
}

std::optional<BoardConfig> LoadBoardConfig(const std::string& program_dir, const std::string& module_ini,
                                           std::string* error) {
  BoardConfig cfg;
  cfg.module_ini = module_ini.empty() ? program_dir + "/Target/KELBOARD/Mx/Modul.ini" : module_ini;
  if (!std::filesystem::exists(cfg.module_ini)) {
    *error = "module ini not found: " + cfg.module_ini;
    return std::nullopt;
  }
  const plat::ProfileText ini = plat::ProfileText::Load(cfg.module_ini);
  const plat::ProfileText suite = plat::ProfileText::Load(program_dir + "/Burnsuite.ini");
  const std::string lib_dir =
      program_dir + "/" + plat::NativePath(suite.Get("Paths", "INIFilePath").value_or(""));

  // A missing count reads as 255, and 255 stands for one bank.
  int32_t banks = plat::ParseProfileInt(ini.Get("FlashConfig", "FlashBanks").value_or("255")) & 0xFF;
  if (banks == 255) banks = 1;
  for (int32_t i = 0; i < banks; ++i) {
    auto start = ini.Get("FlashConfig", BankKey("FlashStart", static_cast<size_t>(i)));
    auto end = ini.Get("FlashConfig", BankKey("FlashEnd", static_cast<size_t>(i)));
    auto mode = ini.Get("FlashConfig", BankKey("FlashMode", static_cast<size_t>(i)));
    if (!start || !end || !mode) {
      *error = "[FlashConfig] of " + cfg.module_ini + " lacks a key of bank " + std::to_string(i);
      return std::nullopt;
    }
    BankConfig b;
    b.start = static_cast<uint32_t>(plat::ParseProfileInt(*start));
    b.end = static_cast<uint32_t>(plat::ParseProfileInt(*end));
    b.mode = static_cast<uint8_t>(plat::ParseProfileInt(*mode));
    // The end is inclusive, so the largest bank accepted is exactly 64 MiB, with end - start at
    // 0x3FFFFFF.
    if (b.end < b.start || b.end - b.start >= (64u << 20)) {
      *error = "bank " + std::to_string(i) + " has an unusable address range";
      return std::nullopt;
    }
    b.ids = FlashDeviceIds(b.start);
    b.library_file = lib_dir + "/" + FlashLibraryFileName(b.ids);
    // Start, end and mode must be set by now: ReadSectors places, cuts and scales the sectors with
    // them.
    if (!ReadSectors(b.library_file, b, error)) return std::nullopt;
    cfg.banks.push_back(std::move(b));
  }

  const std::string dir = DirOf(cfg.module_ini);
  auto boot_name = ini.Get("Boot", "BootFile");
  auto flash_name = ini.Get("Boot", "FlashFile");
  if (!boot_name || !flash_name) {
    *error = "[Boot] of " + cfg.module_ini + " names no boot or flash file";
    return std::nullopt;
  }
  auto boot = LoadObjectFile(dir + "/" + plat::NativePath(*boot_name), error);
  if (!boot) return std::nullopt;
  auto flash = LoadObjectFile(dir + "/" + plat::NativePath(*flash_name), error);
  if (!flash) return std::nullopt;
  cfg.boot = std::move(*boot);
  cfg.flash = std::move(*flash);
  return cfg;
}

}  // namespace ksim
