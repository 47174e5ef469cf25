#pragma once
// Results and user messages of a failed port open, one place for the texts
// the port dialog and the libraries show.
#include <string>

#include "platform/export.h"
#include "platform/serial.h"

namespace plat {

// Result for an open(2)/flock(2) failure with `errno_value` on `device`,
// asked for by `name` (a COM name or the device path itself).
PLAT_API OpenResult OpenFailure(int errno_value, const std::string& name, const std::string& device);
// Result for a name that maps to no device.
PLAT_API OpenResult UnknownPortFailure(const std::string& name);
// Tells the user why a port did not open: the message goes to the system log
// and into a message box (the registered dialog host, else standard error).
// Nothing for a result that is ok or has no message.
PLAT_API void ReportOpenFailure(const OpenResult& result);

}  // namespace plat
