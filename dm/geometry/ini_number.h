#pragma once
// Numbers in the module ini and the flash-library files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/flash_banks.h"
#include "platform/profile.h"

namespace dm {

// An ini hex number; the one rule every reader of the module ini shares.
using plat::ParseIniHex;

// A parsed ini file with the reads HLVDm makes of it.
class IniFile {
 public:
  IniFile() = default;
  explicit IniFile(const std::string& path) : text_(plat::ProfileText::Load(path)) {}
  explicit IniFile(plat::ProfileText text) : text_(std::move(text)) {}

  // The value cut to `max_chars`; nothing when the key is absent.
  std::optional<std::string> Text(std::string_view section, std::string_view key, size_t max_chars) const;
  // The value, or "" when absent.
  std::string TextOr(std::string_view section, std::string_view key, size_t max_chars) const;
  // A decimal number (the platform's integer rule); `def` when absent.
  int32_t Number(std::string_view section, std::string_view key, int32_t def, size_t max_chars = 255) const;

 private:
  plat::ProfileText text_;
};

// The name of a bank-indexed key: "FlashStart" for bank 0, "FlashStart1" ...
std::string BankKey(std::string_view key, unsigned bank);

}  // namespace dm
