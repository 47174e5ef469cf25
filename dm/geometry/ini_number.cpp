/*
 * Reads ini values with a caller-set length limit: TextOr and Number both go through Text, so the
 * cut happens before a number is parsed.
 */
#include "dm/geometry/ini_number.h"

namespace dm {

std::optional<std::string> IniFile::Text(std::string_view section, std::string_view key, size_t max_chars) const {
  std::optional<std::string> value = text_.Get(section, key);
  if (value && value->size() > max_chars) value->resize(max_chars);
  return value;
}

std::string IniFile::TextOr(std::string_view section, std::string_view key, size_t max_chars) const {
  return Text(section, key, max_chars).value_or("");
}

int32_t IniFile::Number(std::string_view section, std::string_view key, int32_t def, size_t max_chars) const {
  const std::optional<std::string> value = Text(section, key, max_chars);
  // `def` replaces only an absent value; an empty one still goes to the parser.
  return value ? plat::ParseProfileInt(*value) : def;
}

std::string BankKey(std::string_view key, unsigned bank) {
  std::string name(key);
  if (bank != 0) name += std::to_string(bank);
  return name;
}

}  // namespace dm
