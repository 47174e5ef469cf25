#pragma once
// The login: load the network library, boot the target through its bootstrap
// loader (or attach to a resident one), hand the port to the network library
// and exchange the login command.
#include <cstdint>
#include <string>

#include "iface/records.h"

namespace hlvcmd {

struct State;

// Directory the network library is loaded from: HLVCmd's own, or the host
// executable's when the library was loaded under another file name.
std::string NetLibraryDirectory();

// Worker routine of CmmLogin; `module_ini` is the caller's path, copied before
// the thread started.
int32_t LoginThread(State& state, const std::string& module_ini, LoginInfo* info);

}  // namespace hlvcmd
