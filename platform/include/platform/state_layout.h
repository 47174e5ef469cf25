#pragma once
// Where the program keeps what it writes: never in the program directory,
// which is the read-only template of every run, for root as for anyone (an
// installed package belongs to the package manager). Each user, root
// included, has the package folder "dup" and the archive folder "zip" below
// $XDG_STATE_HOME/firmlift/; the module ini a run writes lies in that run's
// own copy of the board files (board_copy.h).
#include <string>

#include "platform/export.h"

namespace plat {

// The module ini below the program directory.
inline constexpr const char* kModuleIniPath = "Target/KELBOARD/Mx/Modul.ini";
// True when the program may write the file `path` (the module ini the port is
// written into): some write permission bit is set and access(2) allows
// writing, so a file made read-only with chmod is read-only for root as well.
PLAT_API bool FileWritable(const std::string& path);
// A new folder "<prefix>XXXXXX" in the temporary folder, only the user's
// (mkdtemp), ending in "/"; empty when none could be made.
PLAT_API std::string MakeTempFolder(const std::string& prefix);

// $XDG_STATE_HOME/firmlift/ (else ~/.local/state/firmlift/), ending in "/".
PLAT_API std::string UserStateRoot();

// The package folder "dup" (ending in "/"), created.
PLAT_API std::string PackageDir();
// The archive folder "zip" (ending in "/"), created.
PLAT_API std::string ArchiveDir();

}  // namespace plat
