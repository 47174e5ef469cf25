#pragma once
// Enumerations of the unit definitions and their names (the texts of the
// list file form, matched without regard to letter case).
#include <cstdint>
#include <string>

#include "support/lists/tobject.h"

namespace support {

enum class rule : uint8_t { ur_none, ur_db_1, ur_db_2 };

// ug_user_NN = NN + 4.
enum class unit_group : uint8_t { ug_europe, ug_us, ug_si, ug_universal, ug_db, ug_user_01 };
inline constexpr int kUnitGroupCount = 21;

// ut_user_NN = NN + 19.
enum class unit_type : uint8_t {
  ut_velocity, ut_acceleration, ut_temperature, ut_displacement, ut_mass, ut_time, ut_frequency,
  ut_trend_date_time, ut_db, ut_revolutions, ut_load_percent, ut_flow, ut_voltage, ut_current,
  ut_pressure, ut_sound_pressure, ut_torque, ut_force, ut_power, ut_unknown, ut_user_01
};
inline constexpr int kUnitTypeCount = 36;
inline constexpr int kRuleCount = 3;

class e_invalid_enum_string : public e_support_error {
 public:
  e_invalid_enum_string() : e_support_error("Invalid enumeration string!") {}
};

std::string rule_name(int value);
std::string unit_group_name(int value);
std::string unit_type_name(int value);

// Position of the first name that matches `text` (any letter case); raises
// e_invalid_enum_string when none does.
rule rule_from_text(const std::string& text);
unit_group unit_group_from_text(const std::string& text);
unit_type unit_type_from_text(const std::string& text);

}  // namespace support
