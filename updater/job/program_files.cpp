/*
 * Gathers a run's paths, flash banks and trust settings, all derived from one program directory.
 */
#include "updater/job/program_files.h"

#include "platform/state_layout.h"

namespace job {

ProgramFiles ProgramFiles::Read(const std::string& program_dir, bool require_signed) {
  ProgramFiles f;
  // An empty directory stays empty, since a slash alone would name the root.
  f.dir = program_dir.empty() || program_dir.back() == '/' ? program_dir : program_dir + "/";
  f.module_ini = plat::WritableModuleIni(f.dir);
  f.banks = plat::ReadFlashBanks(f.module_ini);
  f.package_dir = plat::PackageDir(f.dir);
  f.trust = package::MachineTrust(f.dir, require_signed);
  return f;
}

}  // namespace job
