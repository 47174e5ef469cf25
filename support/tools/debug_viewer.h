#pragma once
// The debug-viewer channel ("/gexpert"): a copy of every entry to the system log.
#include <string>

#include "support/tools/log_line.h"

namespace support {

void send_to_debug_viewer(log_type type, const std::string& text);

}  // namespace support
