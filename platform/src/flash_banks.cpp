/*
 * Reads the flash bank address ranges declared in a module's ini file. ReadFlashBanks works out
 * the bank count, then passes each pair of start and end texts through ParseIniHex. A pair with an
 * empty text, or with its start above its end, is left out.
 */
#include "platform/flash_banks.h"

#include <optional>

#include "platform/profile.h"

namespace plat {

uint32_t ParseIniHex(std::string_view text) {
  // Drops everything through the first 'x', so "0x8000" and "8000" both give 0x8000; nothing left
  // to parse gives 0.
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

std::vector<FlashBank> ReadFlashBanks(const std::string& module_ini) {
  const ProfileText ini = ProfileText::Load(module_ini);
  const std::optional<std::string> declared = ini.Get("FlashConfig", "FlashBanks");
  // Only the low byte counts: 256 becomes 0 banks, while a missing key or -1 gives 255, which
  // means one bank.
  int count = (declared ? ParseProfileInt(*declared) : 255) & 0xFF;
  if (count == 255) count = 1;
  // Cut as the download manager cuts them, so an overlong value wraps alike.
  const auto text = [&](const std::string& key) { return ini.Get("FlashConfig", key).value_or("").substr(0, 255); };
  std::vector<FlashBank> banks;
  for (int i = 0; i < count; ++i) {
    const std::string n = i == 0 ? "" : std::to_string(i);
    const std::string start = text("FlashStart" + n);
    const std::string end = text("FlashEnd" + n);
    if (start.empty() || end.empty()) continue;
    const FlashBank bank{ParseIniHex(start), ParseIniHex(end)};
    if (bank.first <= bank.last) banks.push_back(bank);
  }
  return banks;
}

}  // namespace plat
