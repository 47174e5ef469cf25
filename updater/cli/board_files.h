#pragma once
// The board's files as one job uses them: the flash banks the module ini
// declares, and a private copy of the module ini's folder (module ini, boot
// and flash files), so parallel jobs never write one shared file.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/flash_banks.h"

namespace cli {

// A flash bank of the module ini, read as the download manager reads it.
using Bank = plat::FlashBank;
inline std::vector<Bank> ReadBanks(const std::string& module_ini) { return plat::ReadFlashBanks(module_ini); }

// A new temporary folder "firmlift-<tag>-XXXXXX", ending in "/"; empty when
// none could be made.
std::string MakePrivateFolder(const std::string& tag);

// A temporary folder holding a writable copy of the folder of `module_ini`;
// removed with the object.
class PrivateBoardCopy {
 public:
  // `tag` goes into the folder's name (e.g. the port). `dir`: use this folder
  // (made by MakePrivateFolder) instead of a new one.
  PrivateBoardCopy(const std::string& module_ini, const std::string& tag, const std::string& dir = "");
  ~PrivateBoardCopy();
  PrivateBoardCopy(const PrivateBoardCopy&) = delete;
  PrivateBoardCopy& operator=(const PrivateBoardCopy&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& dir() const { return dir_; }  // ends in "/"
  const std::string& module_ini() const { return module_ini_; }

 private:
  std::string dir_, module_ini_, error_;
};

// The tag made safe for a file name: letters, digits, '-' and '_' stay.
std::string FileNameTag(const std::string& text);

}  // namespace cli
