#include "dm/geometry/ini_number.h"

namespace dm {

uint32_t ParseIniHex(std::string_view text) {
  if (const size_t x = text.find('x'); x != std::string_view::npos) text.remove_prefix(x + 1);
  uint32_t value = 0;
  for (const char c : text) {
    uint32_t digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<uint32_t>(c - 'a' + 10);
    else
      return 0xFFFFFFFFu;
    value = value << 4 | digit;
  }
  return value;
}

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
  return value ? plat::ParseProfileInt(*value) : def;
}

std::string BankKey(std::string_view key, unsigned bank) {
  std::string name(key);
  if (bank != 0) name += std::to_string(bank);
  return name;
}

}  // namespace dm
