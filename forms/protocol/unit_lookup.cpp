#include "unit_lookup.h"

namespace forms {

// The converter's list is empty in this program, so no unit has a base unit.
std::optional<uint16_t> BaseUnitIndex(const std::string&) { return std::nullopt; }

}  // namespace forms
