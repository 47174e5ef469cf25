#pragma once
// The unit number of a unit's base unit, asked of the program's unit converter.
#include <cstdint>
#include <optional>
#include <string>

namespace forms {

std::optional<uint16_t> BaseUnitIndex(const std::string& internal_name);

}  // namespace forms
