#pragma once
// The board's flash kept in a file, so that a unit can be unplugged (the
// simulator ended) and brought back with what its flash held: the banks'
// bytes one after the other, in bank order, nothing else.
#include <string>

#include "sim/model/nor_flash.h"

namespace ksim {

enum class FlashFileLoad { kLoaded, kAbsent, kFailed };
// Fills `flash` from `path`; kAbsent when there is no such file (the flash
// stays as it is); kFailed with `error` when the file cannot be read or its
// size is not the board's flash.
FlashFileLoad LoadFlashFile(const std::string& path, NorFlash& flash, std::string* error);
// Writes the flash to `path` through a temporary file, so that a cut in the
// middle leaves the previous contents.
bool SaveFlashFile(const std::string& path, const NorFlash& flash, std::string* error);

}  // namespace ksim
