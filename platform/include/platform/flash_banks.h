#pragma once
// The module ini's flash banks and the hex number rule their addresses (and
// the flash-library files' offsets and sizes) are written in. Every reader of
// these keys goes through here, so the download manager and the front ends
// never disagree on where a bank lies.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"

namespace plat {

// An ini hex number: everything up to the first 'x' is dropped, the rest must
// be hex digits (more than eight wrap); empty gives 0, any other character
// 0xFFFFFFFF. "0x1F000" and "1F000" are the same address.
PLAT_API uint32_t ParseIniHex(std::string_view text);

struct FlashBank {
  uint32_t first = 0;
  uint32_t last = 0;  // inclusive: the module ini gives the bank's last byte
};

// [FlashConfig] FlashBanks (low 8 bits, absent counts as 1), FlashStart/FlashEnd,
// FlashStart1/FlashEnd1 ... as ini hex numbers. A bank with an empty or absent
// key, or whose end lies below its start, is left out.
PLAT_API std::vector<FlashBank> ReadFlashBanks(const std::string& module_ini);

}  // namespace plat
