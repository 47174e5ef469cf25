#pragma once
// Paths and files: program directory, per-user state folder, free space,
// the trash, process affinity and the current directory.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/export.h"

namespace plat {

// Directory of the running executable, ending in "/".
PLAT_API std::string ProgramDir();
// Per-user state folder ($XDG_STATE_HOME, else ~/.local/state), ending in "/";
// stands in for the all-users application-data folder.
PLAT_API std::string StateDir();
// Per-user configuration folder ($XDG_CONFIG_HOME, else ~/.config), ending in "/".
PLAT_API std::string ConfigDir();
// Free bytes for the caller on the file system that holds `path` (the
// nearest existing parent counts); nothing when it cannot be read.
PLAT_API std::optional<uint64_t> FreeSpace(const std::string& path);
// Moves a file to the freedesktop.org trash of its user
// ($XDG_DATA_HOME/Trash, with its .trashinfo). Silent; false on failure.
PLAT_API bool MoveToTrash(const std::string& path);

// Processor affinity as bit masks (bit n = processor n).
PLAT_API bool GetAffinityMasks(uint64_t* process_mask, uint64_t* system_mask);
PLAT_API bool SetProcessAffinity(uint64_t mask);

PLAT_API std::string CurrentDir();
PLAT_API bool SetCurrentDir(const std::string& dir);

}  // namespace plat
