// Flash library identification, geometry, general information, areas, banks.
#include <algorithm>
#include <cstring>

#include "dm/frame/api.h"
#include "dm/frame/command_library.h"
#include "dm/frame/state.h"
#include "dm/geometry/areas.h"
#include "dm/geometry/sector_table.h"
#include "iface/cmm_api.h"
#include "iface/return_codes.h"
#include "platform/paths.h"

namespace dm {
namespace {

// Cuts the text to 31 characters so the terminator fits. Taking the array by reference keeps
// `sizeof field` at 32; a pointer parameter would give the pointer's size.
void CopyText(char (&field)[32], const std::string& text) {
  const size_t n = std::min(text.size(), sizeof field - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// Fills one area table; false when a relative area meets an unknown geometry.
bool ReadAreas(const IniFile& ini, AreaKind kind, uint16_t count, AddressRange* table, const GeometryState& g) {
  for (unsigned i = 1; i <= count; ++i) {
    const std::optional<AddressRange> area = ReadArea(ini, kind, i, g);
    if (!area) return false;
    // Sections count from one, the table from zero. `table` must hold `count` entries, and those
    // filled before a failure stay.
    table[i - 1] = *area;
  }
  return true;
}

}  // namespace

int32_t FindFlashLib(FlashLibRequest* request, FlashLibInfo* info) {
  State& s = GetState();
  auto fn = cmd::Find<CmmFindFlashLibFn>("CmmFindFlashLib");
  if (fn == nullptr) return rc::kCommandDllError;
  s.routed.store(false);
  const int32_t result = fn(request, info);
  // Stored whatever `result` is, so SelectFlashLib can later match the two ids of a selection to a
  // full identity.
  if (info != nullptr) s.geometry.found.push_back(*info);
  return result;
}

int32_t SelectFlashLib(FlashLibSelection* selection) {
  State& s = GetState();
  auto fn = cmd::Find<CmmSelectFlashLibFn>("CmmSelectFlashLib");
  if (fn == nullptr) return rc::kCommandDllError;
  s.routed.store(false);
  const int32_t result = fn(selection);
  if (selection != nullptr) {
    // Only id[0] and id[3] are compared and the earliest match wins; without one the previous
    // selection stays.
    auto match = std::find_if(s.geometry.found.begin(), s.geometry.found.end(), [&](const FlashLibInfo& f) {
      return f.id[0] == selection->id1 && f.id[3] == selection->id4;
    });
    if (match != s.geometry.found.end()) s.geometry.selected = *match;
  }
  // Called for its side effect: with a null library it reads the layout of `selected`, set just
  // above, and stores the flash start and end that relative areas need. The table itself is freed
  // at once, and the return code of this read does not reach the caller.
  SectorInfos infos{};
  GetSectorInfos(nullptr, &infos);
  if (infos.blocks != nullptr) FreeMemory(infos.blocks);
  s.geometry.found.clear();
  return result;
}

int32_t GetSectorInfos(const FlashLibInfo* library, SectorInfos* infos) {
  State& s = GetState();
  if (infos == nullptr) return rc::kFailed;
  const FlashLibInfo id = library != nullptr ? *library : s.geometry.selected;
  const IniFile library_ini(FlashLibraryPath(id, plat::ProgramDir()));
  s.routed.store(false);
  infos->block_count = 0;
  const SectorTable table = ReadSectorTable(IniFile(s.module_ini), library_ini, s.geometry.bank);
  // A started table is handed out even when a later block is incomplete, so a caller may have
  // memory to free after an error code. `blocks` is written only here, which is why SelectFlashLib
  // passes a zeroed record and tests for null.
  if (table.table_started) {
    auto* blocks = s.registry.AllocateArray<SectorBlock>(table.blocks.size());
    std::copy(table.blocks.begin(), table.blocks.end(), blocks);
    infos->blocks = blocks;
    infos->flash_id = table.flash_id;
    infos->block_count = table.block_count;
  }
  if (table.code != rc::kSuccessful) return table.code;
  // A table without blocks has no extent; then, as after an error, the previous flash start and
  // end stay.
  if (table.has_extent) {
    s.geometry.flash_start = table.flash_start;
    s.geometry.flash_end = table.flash_end;
  }
  infos->flash_size = table.flash_size;
  return rc::kSuccessful;
}

int32_t GetGeneralInfos(GeneralInfos* infos) {
  State& s = GetState();
  if (s.module_ini.empty()) return rc::kNoModuleSelected;
  if (infos == nullptr) return rc::kFailed;
  s.routed.store(false);
  const IniFile ini(s.module_ini);
  CopyText(infos->module_name, ini.TextOr("General", "ModulName", 31));
  CopyText(infos->microcontroller, ini.TextOr("General", "Microcontroller", 31));
  infos->flash_mode = ini.Number("FlashConfig", "FlashMode", -1);
  return rc::kSuccessful;
}

int32_t GetProtectedAreas(ProtectedAreas* areas) {
  State& s = GetState();
  if (areas == nullptr) return rc::kFailed;
  s.routed.store(false);
  // Nulled first, so a kind with a count of zero leaves a null table instead of whatever the
  // caller's record held.
  areas->protected_areas = nullptr;
  areas->no_access_areas = nullptr;
  const IniFile ini(s.module_ini);
  areas->protected_count = AreaCount(ini, AreaKind::kProtected);
  if (areas->protected_count > 0) {
    areas->protected_areas = s.registry.AllocateArray<AddressRange>(areas->protected_count);
    if (!ReadAreas(ini, AreaKind::kProtected, areas->protected_count, areas->protected_areas, s.geometry))
      return rc::kNoModuleSelected;
  }
  areas->no_access_count = AreaCount(ini, AreaKind::kNonAccess);
  if (areas->no_access_count > 0) {
    areas->no_access_areas = s.registry.AllocateArray<AddressRange>(areas->no_access_count);
    if (!ReadAreas(ini, AreaKind::kNonAccess, areas->no_access_count, areas->no_access_areas, s.geometry))
      return rc::kNoModuleSelected;
  }
  return rc::kSuccessful;
}

int32_t SetFlashBaseAddress(BaseAddressRecord* record) {
  State& s = GetState();
  auto fn = cmd::Find<CmmSetFlashBaseAddressFn>("CmmSetFlashBaseAddress");
  if (fn == nullptr) return rc::kCommandDllError;
  s.routed.store(false);
  if (record == nullptr) return rc::kFailed;
  const IniFile ini(s.module_ini);
  unsigned banks = static_cast<uint8_t>(ini.Number("FlashConfig", "FlashBanks", 255));
  // 255 is the default for a missing FlashBanks key, which counts as one bank.
  if (banks == 255) banks = 1;
  for (unsigned bank = 0; bank < banks; ++bank) {
    const std::string start = ini.TextOr("FlashConfig", BankKey("FlashStart", bank), 255);
    if (start.empty()) return rc::kInvalidFileFormat;
    // The first bank whose start equals the requested address becomes the current one, and
    // GetSectorInfos reads that bank's keys from then on. With FlashStart=0 and FlashStart1=80000,
    // a request for 0x80000 selects bank 1. Without a match the bank stays and the command still
    // runs.
    if (ParseIniHex(start) == record->flash_start) {
      s.geometry.bank = static_cast<uint8_t>(bank);
      break;
    }
  }
  return fn(record);
}

}  // namespace dm
