/*
 * Decides whether an address range may be touched. Load takes a snapshot of the protected areas,
 * and Refuses and RefusesBytes answer from it without reading the ini again.
 */
#include "dm/ops/protection.h"

#include <algorithm>

#include "dm/geometry/areas.h"

namespace dm {

ProtectionCheck ProtectionCheck::Load(const std::string& module_ini, uint32_t unlocked, const GeometryState& geometry) {
  ProtectionCheck check;
  // Any non-zero value yields a check that refuses nothing, and the ini is not read.
  if (unlocked != 0) return check;
  const IniFile ini(module_ini);
  const uint16_t n = AreaCount(ini, AreaKind::kProtected);
  check.applies_ = n > 0;
  for (unsigned i = 1; i <= n; ++i) {
    const std::optional<AddressRange> area = ReadArea(ini, AreaKind::kProtected, i, geometry);
    if (!area) {
      // Where the area lies is unknown until a geometry read; refusing is
      // the only answer that cannot hit it.
      check.unresolved_ = true;
      break;
    }
    check.areas_.push_back(*area);
  }
  return check;
}

bool ProtectionCheck::Refuses(uint32_t first, uint32_t last) const {
  if (!applies_) return false;
  for (const AddressRange& a : areas_) {
    const bool first_inside = a.first <= first && first <= a.last;
    const bool last_inside = a.first <= last && last <= a.last;
    // Catches a range around an area: 0x0 to 0xFFFF has neither end inside 0x100 to 0x1FF.
    const bool covers = first <= a.first && last >= a.last;
    if (first_inside || last_inside || covers) return true;
  }
  return unresolved_;
}

bool ProtectionCheck::RefusesBytes(uint32_t address, uint32_t length) const {
  // Summed in 64 bits: 0xFFFFFFF0 plus 0x20 bytes ends at 0x10000000F and is cut to 0xFFFFFFFF,
  // where 32 bits would wrap to 0xF.
  const uint64_t last = static_cast<uint64_t>(address) + std::max<uint32_t>(length, 1) - 1;
  return Refuses(address, static_cast<uint32_t>(std::min<uint64_t>(last, 0xFFFFFFFFu)));
}

}  // namespace dm
