#include "support/tools/debug_viewer.h"

#include <syslog.h>

namespace support {

void send_to_debug_viewer(log_type type, const std::string& text) {
  int priority = LOG_INFO;
  if (type == log_type::assertion) priority = LOG_WARNING;
  if (type == log_type::exception) priority = LOG_ERR;
  // The program name is syslog's default identity.
  syslog(LOG_USER | priority, "%s", text.c_str());
}

}  // namespace support
