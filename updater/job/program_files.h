#pragma once
// The program directory, read once into one value that every part of a run
// is handed: the module ini (the template each run copies before it writes
// the port), its flash banks, the user's package folder and the
// trust settings of the key folders and the machine's policy.
#include <string>
#include <vector>

#include "updater/package/trust.h"
#include "platform/flash_banks.h"

namespace job {

struct ProgramFiles {
  std::string dir;          // ends in "/"
  std::string module_ini;   // the program directory's module ini, never written
  std::vector<plat::FlashBank> banks;  // of the module ini
  std::string package_dir;  // "dup", ending in "/"
  package::TrustSettings trust;

  // `require_signed`: the caller's --require-signed (the policy may ask too);
  // `unsigned_packages`: the front end's rule for a package without a signature.
  static ProgramFiles Read(const std::string& program_dir, bool require_signed = false,
                           package::UnsignedPackages unsigned_packages = package::UnsignedPackages::kRefuse);
};

}  // namespace job
