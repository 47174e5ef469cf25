#pragma once
// The board's files as one job uses them: the flash banks the module ini
// declares, and a private copy of the module ini's folder (module ini, boot
// and flash files), so parallel jobs never write one shared file.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/board_copy.h"
#include "platform/flash_banks.h"

namespace cli {

// A flash bank of the module ini, read as the download manager reads it.
using Bank = plat::FlashBank;
inline std::vector<Bank> ReadBanks(const std::string& module_ini) { return plat::ReadFlashBanks(module_ini); }

using plat::FileNameTag;
using plat::MakePrivateFolder;
using plat::PrivateBoardCopy;

}  // namespace cli
