#pragma once
// The protected-area check: while protected areas are not unlocked, a range
// touching one of the module ini's protected areas is refused.
#include <cstdint>
#include <string>
#include <vector>

#include "dm/geometry/geometry_state.h"
#include "iface/records.h"

namespace dm {

class ProtectionCheck {
 public:
  // Reads the module ini's areas now (one read per operation).
  static ProtectionCheck Load(const std::string& module_ini, uint32_t unlocked, const GeometryState& geometry);

  // True when [first, last] (inclusive, unsigned) touches a protected area.
  bool Refuses(uint32_t first, uint32_t last) const;
  // The same for `length` bytes from `address` (at least one byte counts).
  bool RefusesBytes(uint32_t address, uint32_t length) const;

 private:
  bool applies_ = false;
  bool unresolved_ = false;  // a relative area while no geometry is known
  std::vector<AddressRange> areas_;
};

}  // namespace dm
