#pragma once
// Trimming a status range to the part outside the board's non-access areas.
#include <cstdint>
#include <vector>

#include "cmd/config/module_ini.h"

namespace hlvcmd {

// Moves `first` past a non-access area at the start, cuts `last` before one at
// the end or inside, and shortens the range to whole sectors (or `size` to the
// range when it is shorter than one sector). False when nothing is left.
// A range no area overlaps comes back unchanged.
bool ClipToAccessible(const std::vector<AddressArea>& areas, uint32_t* first, uint32_t* last, uint32_t* size);

}  // namespace hlvcmd
