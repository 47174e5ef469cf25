/*
 * Folds the command-line arguments one by one into a set of logging flags, passing over arguments
 * it does not know.
 */
#include "support/tools/log_switches.h"

#include "support/tools/conversions.h"

namespace support {

log_switches parse_log_switches(const std::vector<std::string>& args) {
  log_switches s;
  for (const auto& arg : args) {
    if (same_text(arg, "/debug_all")) s.trace = s.communication = s.debug = true;
    else if (same_text(arg, "/debug")) s.debug = true;
    else if (same_text(arg, "/debug_trace")) s.trace = true;
    else if (same_text(arg, "/debug_communication")) s.communication = true;
    else if (same_text(arg, "/debug_time_schedule")) {
    } else if (same_text(arg, "/messages")) s.messages = true;
    else if (same_text(arg, "/no_debug")) s.no_debug = true;
    else if (same_text(arg, "/gexpert")) s.viewer = true;
  }
  // Applied after the loop, so the position of the argument does not matter: "/no_debug /debug"
  // ends with no_debug alone set, the sixth field.
  if (s.no_debug) s = log_switches{false, false, false, false, false, true};
  return s;
}

}  // namespace support
