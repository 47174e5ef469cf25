#pragma once
// The program directory, read once into one value that every part of a run
// is handed: the module ini the libraries read (the user's copy below a
// read-only program directory), its flash banks, the package folder and the
// trust settings of the key folders and the machine's policy.
#include <string>
#include <vector>

#include "updater/package/trust.h"
#include "platform/flash_banks.h"

namespace job {

struct ProgramFiles {
  std::string dir;          // ends in "/"
  std::string module_ini;   // the module ini to copy or write the port into
  std::vector<plat::FlashBank> banks;  // of the module ini
  std::string package_dir;  // "dup", ending in "/"
  package::TrustSettings trust;

  // `require_signed`: the caller's --require-signed (the policy may ask too).
  static ProgramFiles Read(const std::string& program_dir, bool require_signed = false);
};

}  // namespace job
