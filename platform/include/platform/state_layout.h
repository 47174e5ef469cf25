#pragma once
// Where the program keeps what it writes. A program directory that accepts
// writes (a build tree, an install below the user's own prefix) holds it all,
// as it always did. A read-only one (a package below /usr, run by an ordinary
// user) gets a per-user counterpart below $XDG_STATE_HOME/firmlift/: the
// module ini with its boot and flash files, the package folder "dup" and the
// archive folder "zip". The libraries always load from the program directory.
#include <string>

#include "platform/export.h"

namespace plat {

// The module ini below the program directory (or its per-user counterpart).
inline constexpr const char* kModuleIniPath = "Target/KELBOARD/Mx/Modul.ini";
// The record of where a per-user copy came from, in the copy's folder.
inline constexpr const char* kOriginFile = ".origin";

// True when the program may write into `dir`: some write permission bit is
// set and access(2) allows writing. The first test keeps a folder made
// read-only with chmod read-only for root as well.
PLAT_API bool DirectoryWritable(const std::string& dir);
// The same rule for a file (the module ini the port is written into).
PLAT_API bool FileWritable(const std::string& path);
// A new folder "<prefix>XXXXXX" in the temporary folder, only the user's
// (mkdtemp), ending in "/"; empty when none could be made.
PLAT_API std::string MakeTempFolder(const std::string& prefix);

// $XDG_STATE_HOME/firmlift/ (else ~/.local/state/firmlift/), ending in "/".
PLAT_API std::string UserStateRoot();

// The module ini the program writes the port into and hands to the libraries.
// Below a read-only program directory: the per-user copy of the module ini's
// folder, made on first use and made again whenever the program directory's
// files differ from those it was copied from (a newer package). When no copy
// can be made, the program directory's own path, whose write check then tells
// the user.
PLAT_API std::string WritableModuleIni(const std::string& program_dir);

// The package folder "dup" (ending in "/"); the per-user one is created.
PLAT_API std::string PackageDir(const std::string& program_dir);
// The archive folder "zip" (ending in "/"); the per-user one is created.
PLAT_API std::string ArchiveDir(const std::string& program_dir);

}  // namespace plat
