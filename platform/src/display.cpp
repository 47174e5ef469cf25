/*
 * Looks for a display in the environment alone, without connecting to one.
 */
#include "platform/display.h"

#include <cstdlib>

namespace plat {

bool NoDisplayNamed() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    // An empty value counts as unset.
    return v != nullptr && *v != '\0';
  };
  return !set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY");
}

}  // namespace plat
