/*
 * Checks how unit items read their fields from text lines, how a unit list loads from a file and
 * finds base units, and that the shared converter starts with no units. A line is a chain of keys
 * and values joined by equals signs, and each value is converted according to its field. Failed
 * conversions surface as exceptions. The locale test changes a setting of the whole process and
 * puts it back at the end.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <string>

#include "support/tools/conversions.h"
#include "support/tools/unit_converter.h"
#include "test_files.h"

namespace support {
namespace {

TEST(UnitLines, EnumerationsAnyCaseAndUserValues) {
  t_unit_item item;
  EXPECT_EQ(item.get_name(), "");
  EXPECT_EQ(item.integration_id, "N/A");
  EXPECT_EQ(item.type, unit_type::ut_unknown);
  item.read_line("unit_type=UT_VELOCITY");
  EXPECT_EQ(static_cast<int>(item.type), 0);
  item.read_line("unit_group=ug_user_16");
  // User values are numbered in sequence: ug_user_01 is 5, so ug_user_16 is 5 + 15 = 20. For types
  // the first is 20, which makes ut_user_16 35.
  EXPECT_EQ(static_cast<int>(item.group), 20);
  item.read_line("Unit_Type=ut_user_16");
  EXPECT_EQ(static_cast<int>(item.type), 35);
  item.read_line("rule=ur_db_2");
  EXPECT_EQ(item.unit_rule, rule::ur_db_2);
  try {
    item.read_line("rule=ur_db_3");
    FAIL();
  } catch (const e_invalid_enum_string& e) {
    EXPECT_STREQ(e.what(), "Invalid enumeration string!");
  }
  EXPECT_EQ(unit_group_name(5), "ug_user_01");
  EXPECT_EQ(unit_type_name(20), "ut_user_01");
}

TEST(UnitLines, NumbersWithEitherSeparatorInAnyLocale) {
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    std::setlocale(LC_NUMERIC, locale);  // may not exist; the reader does not depend on it
    t_unit_item item;
    item.read_line("convert_factor=0,5");
    EXPECT_DOUBLE_EQ(item.convert_factor, 0.5);
    item.read_line("convert_factor=0.5");
    EXPECT_DOUBLE_EQ(item.convert_factor, 0.5);
    // Two pairs on one line. The comma is a decimal sign here, not a separator, so addend becomes
    // -1.25.
    item.read_line("addend=-1,25=multiplicator=1e3");
    EXPECT_DOUBLE_EQ(item.addend, -1.25);
    EXPECT_DOUBLE_EQ(item.multiplicator, 1000.0);
    EXPECT_THROW(item.read_line("addend=abc"), e_convert_error);
  }
  // The locale belongs to the process and would otherwise leak into later tests.
  std::setlocale(LC_NUMERIC, "C");
}

TEST(UnitLines, Flags) {
  const std::pair<const char*, bool> values[] = {{"Ja", true},  {"yes", true},  {"nein", false}, {"2", true},
                                                 {"-1", false}, {" on ", true}, {"OFF", false},  {"0", false},
                                                 {"true", true}};
  for (const auto& [text, expected] : values) {
    t_unit_item item;
    // Starts from the opposite value, so a line that is silently ignored fails the check.
    item.used = !expected;
    item.read_line(std::string("used=") + text);
    EXPECT_EQ(item.used, expected) << text;
  }
  t_unit_item item;
  try {
    item.read_line("user_input=maybe");
    FAIL();
  } catch (const e_convert_error& e) {
    EXPECT_STREQ(e.what(), "strtobool : cannot translate boolean string");
  }
  try {
    // Blanks are trimmed first, so this text counts as empty and gets a different message from an
    // unknown word.
    str_to_bool("  ");
    FAIL();
  } catch (const e_convert_error& e) {
    EXPECT_STREQ(e.what(), "strtobool : input value is empty");
  }
}

TEST(UnitLines, TextKeysOrderAndLinesWithoutValue) {
  t_unit_item item;
  item.order = 4;
  item.read_line("order");
  EXPECT_EQ(item.order, 4);
  // Neither a lone key nor a key with nothing after the sign forms a pair, so the field keeps its
  // 4.
  item.read_line("order=");
  EXPECT_EQ(item.order, 4);
  // Four pairs in one line; the unknown key is skipped without an error.
  item.read_line("order=2=internal_name=fr_hertz=integration_id=x=unknown_key=1");
  EXPECT_EQ(item.order, 2);
  EXPECT_EQ(item.internal_name, "fr_hertz");
  EXPECT_EQ(item.integration_id, "x");
  EXPECT_THROW(item.read_line("order=1.5"), e_convert_error);
  item.read_line("name=Hz=index=12");
  EXPECT_EQ(item.get_name(), "Hz");
  EXPECT_EQ(item.get_index(), 12);
}

TEST(UnitList, LoadFindBaseUnitAndDuplicateIndex) {
  const std::string dir = support_test::MakeTempDir("units");
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // loaded.
  std::ofstream(dir + "units.txt", std::ios::binary)
      << "/entry\r\nname=mm/s\r\nindex=1\r\ninternal_name=ve_mm_s\r\nunit_type=ut_velocity\r\nunit_group=ug_europe\r\n"
         "order=0\r\n"
         "/entry\r\nname=m/s\r\nindex=2\r\ninternal_name=VE_M_S\r\nunit_type=ut_velocity\r\nunit_group=ug_europe\r\n"
         "order=1\r\n"
         "/entry\r\nname=in/s\r\nindex=3\r\ninternal_name=ve_in_s\r\nunit_type=ut_velocity\r\nunit_group=ug_us\r\n"
         "order=1\r\n"
         "/entry\r\nname=dup\r\nindex=2\r\n";
  t_unit_list list;
  EXPECT_THROW(list.load_from_file(dir + "units.txt"), e_index_already_exist);
  // The fourth entry repeats index 2 and makes the load throw, but the three entries read before
  // it stay in the list.
  ASSERT_EQ(list.count(), 3);
  ASSERT_NE(list.find_base_unit("ve_m_s"), nullptr);
  // The name matches in any letter case. The base unit is the one with order 0 in the same type
  // and group, here mm/s with index 1.
  EXPECT_EQ(list.find_base_unit("ve_m_s")->get_index(), 1);
  EXPECT_EQ(list.find_base_unit("ve_in_s"), nullptr);  // no base unit in its group
  EXPECT_EQ(list.find_base_unit("unknown"), nullptr);
}

TEST(UnitConverter, SystemListIsEmpty) {
  t_unit_converter* converter = t_unit_converter::Instance();
  ASSERT_NE(converter, nullptr);
  EXPECT_EQ(t_unit_converter::Instance(), converter);
  EXPECT_EQ(converter->list().count(), 0);
  // An unknown name gives null, not an exception.
  EXPECT_EQ(converter->find_base_unit("fr_hertz"), nullptr);
}

}  // namespace
}  // namespace support
