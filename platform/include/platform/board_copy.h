#pragma once
// A run's own copy of the board files (module ini, boot and flash files): the
// flash sequence writes the port into the module ini, and the program
// directory stays the read-only template every run copies from, so neither
// parallel runs nor root ever write a file the installation owns.
#include <string>

#include "platform/export.h"

namespace plat {

// A new temporary folder "firmlift-<tag>-XXXXXX", ending in "/"; empty when
// none could be made.
PLAT_API std::string MakePrivateFolder(const std::string& tag);

// A temporary folder holding a writable copy of the folder of `module_ini`;
// removed with the object.
class PLAT_API PrivateBoardCopy {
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
PLAT_API std::string FileNameTag(const std::string& text);

}  // namespace plat
