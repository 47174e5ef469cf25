/*
 * Translates unit enumerations to their texts and back. NameOf builds the text for a number, and
 * Lookup inverts it by trying each number in turn, so both directions share the same tables and
 * cannot drift apart. The position in a table is the enumerator's value, so the tables must keep
 * the order of the enumerations.
 */
#include "support/tools/unit_converter_types.h"

#include <functional>

#include "support/tools/conversions.h"

namespace support {

namespace {

const char* const kRules[kRuleCount] = {"ur_none", "ur_db_1", "ur_db_2"};
const char* const kGroups[5] = {"ug_europe", "ug_us", "ug_si", "ug_universal", "ug_db"};
const char* const kTypes[20] = {
    "ut_velocity", "ut_acceleration", "ut_temperature",  "ut_displacement", "ut_mass",
    "ut_time",     "ut_frequency",    "ut_trend_date_time", "ut_db",        "ut_revolutions",
    "ut_load_percent", "ut_flow",     "ut_voltage",      "ut_current",      "ut_pressure",
    "ut_sound_pressure", "ut_torque", "ut_force",        "ut_power",        "ut_unknown"};

// Fixed names first, then <prefix>01 … <prefix>16.
std::string NameOf(int value, const char* const* fixed, int fixed_count, const char* user_prefix, int total) {
  if (value < 0 || value >= total) return {};
  if (value < fixed_count) return fixed[value];
  // With 5 fixed group names, value 5 gives "ug_user_01" and value 20 gives "ug_user_16".
  return format_text("%s%02d", user_prefix, value - fixed_count + 1);
}

int Lookup(const std::string& text, const std::function<std::string(int)>& name, int total) {
  for (int i = 0; i < total; ++i) {
    if (same_text(name(i), text)) return i;
  }
  // An empty text ends here too, since no value below total has an empty name.
  throw e_invalid_enum_string();
}

}  // namespace

// Total equals the number of fixed names, so the empty prefix is never used.
std::string rule_name(int value) { return NameOf(value, kRules, kRuleCount, "", kRuleCount); }
std::string unit_group_name(int value) { return NameOf(value, kGroups, 5, "ug_user_", kUnitGroupCount); }
std::string unit_type_name(int value) { return NameOf(value, kTypes, 20, "ut_user_", kUnitTypeCount); }

rule rule_from_text(const std::string& text) { return static_cast<rule>(Lookup(text, rule_name, kRuleCount)); }
unit_group unit_group_from_text(const std::string& text) {
  return static_cast<unit_group>(Lookup(text, unit_group_name, kUnitGroupCount));
}
unit_type unit_type_from_text(const std::string& text) {
  return static_cast<unit_type>(Lookup(text, unit_type_name, kUnitTypeCount));
}

}  // namespace support
