#include "updater/job/program_files.h"

#include "platform/state_layout.h"

namespace job {

ProgramFiles ProgramFiles::Read(const std::string& program_dir, bool require_signed,
                                package::UnsignedPackages unsigned_packages) {
  ProgramFiles f;
  f.dir = program_dir.empty() || program_dir.back() == '/' ? program_dir : program_dir + "/";
  f.module_ini = f.dir + plat::kModuleIniPath;
  f.banks = plat::ReadFlashBanks(f.module_ini);
  f.package_dir = plat::PackageDir();
  f.trust = package::MachineTrust(f.dir, require_signed, unsigned_packages);
  return f;
}

}  // namespace job
