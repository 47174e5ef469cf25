/*
 * Turns the numbered area sections of the module ini into absolute address ranges. A caller takes
 * the count from AreaCount, then calls ReadArea for indexes from one up. Relative addresses are
 * resolved against the flash extent in GeometryState, so that must be filled first.
 */
#include "dm/geometry/areas.h"

#include <algorithm>

namespace dm {
namespace {

std::string Section(AreaKind kind, unsigned index) {
  return (kind == AreaKind::kProtected ? "Protected Area " : "Non Access Area ") + std::to_string(index);
}

std::string WithoutLeadingBlanks(std::string s) {
  s.erase(0, s.find_first_not_of(" \t"));
  return s;
}

}  // namespace

uint16_t AreaCount(const IniFile& module_ini, AreaKind kind) {
  const char* key = kind == AreaKind::kProtected ? "NumberOfProtectedAreas" : "NumberOfNonAccessAreas";
  const int32_t n = module_ini.Number("General", key, 0, 99);
  return static_cast<uint16_t>(std::clamp<int32_t>(n, 0, 65535));
}

std::optional<AddressRange> ReadArea(const IniFile& module_ini, AreaKind kind, unsigned index,
                                     const GeometryState& geometry) {
  const std::string section = Section(kind, index);
  std::string first = WithoutLeadingBlanks(module_ini.TextOr(section, "StartAddress", 99));
  std::string last = WithoutLeadingBlanks(module_ini.TextOr(section, "EndAddress", 99));
  char sign = 0;
  // Only a sign shared by both ends makes an area relative; otherwise the texts go to ParseIniHex
  // as they stand.
  if (!first.empty() && !last.empty() && first[0] == last[0] && (first[0] == '+' || first[0] == '-')) {
    sign = first[0];
    first.erase(0, 1);
    last.erase(0, 1);
  }
  AddressRange range{ParseIniHex(first), ParseIniHex(last)};
  if (sign == 0) return range;
  if (geometry.flash_end == 0) return std::nullopt;
  if (sign == '+') {
    range.first += geometry.flash_start;
    range.last += geometry.flash_start;
  } else {
    // flash_end is one past the last byte: with 0x80000, "-FFF" to "-0" gives 0x7F000 to 0x7FFFF.
    range.first = geometry.flash_end - range.first - 1;
    range.last = geometry.flash_end - range.last - 1;
  }
  return range;
}

}  // namespace dm
