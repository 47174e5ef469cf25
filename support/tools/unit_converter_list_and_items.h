#pragma once
// Unit definitions: items with their definition-line reader, and the list.
#include <cstdint>
#include <string>

#include "support/lists/custom_lists.h"
#include "support/tools/unit_converter_types.h"

namespace support {

class t_unit_item : public Tindex_item {
 public:
  t_unit_item() : Tindex_item("") {}

  // A name/value/index line, then the unit keys of the line.
  void read_line(const std::string& line) override;

  double addend = 0;
  std::string convert_on_integration;
  double convert_factor = 0;
  unit_group group = unit_group::ug_si;
  double multiplicator = 0;
  std::string integration_id = "N/A";
  std::string internal_name;
  int32_t order = 0;  // 0 marks the base unit
  bool user_input = false;
  rule unit_rule = rule::ur_none;
  unit_type type = unit_type::ut_unknown;
  bool used = false;
};

// A decimal number with "." or "," as separator.
double read_unit_number(const std::string& text);

class t_unit_list : public TIndex_list {
 public:
  Tcustom_list_item* create_new_item() const override;
  // The first item, from the first, whose internal name matches (any case).
  t_unit_item* find_by_internal_name(const std::string& name);
  // The first item of the same type and group with order 0.
  t_unit_item* find_base_unit(const std::string& internal_name);
};

}  // namespace support
