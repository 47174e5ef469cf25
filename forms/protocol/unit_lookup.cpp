/*
 * Asks the shared unit converter for a base unit and returns its index, or no value when the unit
 * is missing or the index does not fit 16 bits.
 */
#include "forms/protocol/unit_lookup.h"

#include "support/tools/unit_converter.h"

namespace forms {

std::optional<uint16_t> BaseUnitIndex(const std::string& internal_name) {
  support::t_unit_item* item = support::t_unit_converter::Instance()->find_base_unit(internal_name);
  if (!item || item->get_index() < 0 || item->get_index() > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(item->get_index());
}

}  // namespace forms
