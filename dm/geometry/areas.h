#pragma once
// Protected and non-access areas of the module ini. An address written with
// "+" on both ends counts from the flash start, with "-" back from the last
// flash byte (so "-0" is the last byte).
#include <cstdint>
#include <optional>
#include <string>

#include "dm/geometry/geometry_state.h"
#include "dm/geometry/ini_number.h"
#include "iface/records.h"

namespace dm {

enum class AreaKind { kProtected, kNonAccess };

// NumberOfProtectedAreas / NumberOfNonAccessAreas, held to 0..65535.
uint16_t AreaCount(const IniFile& module_ini, AreaKind kind);
// Area `index` (one-based); nothing when it is relative and no geometry has
// been read yet.
std::optional<AddressRange> ReadArea(const IniFile& module_ini, AreaKind kind, unsigned index,
                                     const GeometryState& geometry);

}  // namespace dm
