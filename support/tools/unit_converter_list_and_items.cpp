/*
 * Fills unit definitions from key=value lines and searches the list of them. A line is split into
 * pairs, and each known key is converted into its field through the number, boolean and
 * enumeration readers. Looking up a base unit goes in two steps: from the internal name to an
 * item, then from that item's type and group to the one with order 0.
 */
#include "support/tools/unit_converter_list_and_items.h"

#include "support/tools/conversions.h"
#include "support/tools/param_list.h"

namespace support {

double read_unit_number(const std::string& text) {
  // The reader's separator is "."; a text without one may use ",".
  std::string value = text;
  // "1,5" is read as 1.5. Once a "." is present, commas stay untouched, and only the first comma
  // is replaced.
  if (value.find('.') == std::string::npos) {
    const size_t comma = value.find(',');
    if (comma != std::string::npos) value[comma] = '.';
  }
  return str_to_float(value);
}

void t_unit_item::read_line(const std::string& line) {
  Tindex_item::read_line(line);
  t_param_list pairs;
  pairs.split(line, "=");
  // Pairs apply in order, so a repeated key keeps its last value, and fields whose key is absent
  // keep what they had.
  for (int32_t i = 0; i < pairs.count(); ++i) {
    const t_param_item* pair = pairs.param_at(i);
    const std::string& key = pair->get_name();
    const std::string& value = pair->get_param_value();
    if (same_text(key, "addend")) addend = read_unit_number(value);
    else if (same_text(key, "convert_factor")) convert_factor = read_unit_number(value);
    else if (same_text(key, "multiplicator")) multiplicator = read_unit_number(value);
    else if (same_text(key, "integration_id")) integration_id = value;
    else if (same_text(key, "internal_name")) internal_name = value;
    else if (same_text(key, "convert_on_integration")) convert_on_integration = value;
    else if (same_text(key, "order")) order = str_to_int(value);
    else if (same_text(key, "user_input")) user_input = str_to_bool(value);
    else if (same_text(key, "used")) used = str_to_bool(value);
    else if (same_text(key, "rule")) unit_rule = rule_from_text(value);
    else if (same_text(key, "unit_group")) group = unit_group_from_text(value);
    else if (same_text(key, "unit_type")) type = unit_type_from_text(value);
    else continue;
    append_line(line);
  }
}

Tcustom_list_item* t_unit_list::create_new_item() const { return new t_unit_item; }

t_unit_item* t_unit_list::find_by_internal_name(const std::string& name) {
  // Walks with the list's own cursor, so calling this inside another first/next loop over the same
  // list disturbs that loop.
  for (first(); !eof(); next()) {
    auto* item = dynamic_cast<t_unit_item*>(current());
    if (item && same_text(item->internal_name, name)) return item;
  }
  return nullptr;
}

t_unit_item* t_unit_list::find_base_unit(const std::string& internal_name) {
  const t_unit_item* found = find_by_internal_name(internal_name);
  if (!found) return nullptr;
  const unit_type type = found->type;
  const unit_group group = found->group;
  for (first(); !eof(); next()) {
    auto* item = dynamic_cast<t_unit_item*>(current());
    // order defaults to 0, so a unit whose line has no order key also qualifies; the earliest
    // match wins.
    if (item && item->type == type && item->group == group && item->order == 0) return item;
  }
  return nullptr;
}

}  // namespace support
