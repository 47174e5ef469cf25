#pragma once
// Whether the environment names a window system for a graphical program.
#include "platform/export.h"

namespace plat {

// True when neither QT_QPA_PLATFORM, DISPLAY nor WAYLAND_DISPLAY is set (or
// all are empty): a window could not be shown.
PLAT_API bool NoDisplayNamed();

}  // namespace plat
