#pragma once
// The port the user last confirmed in the port dialog, kept in the user's
// configuration ($XDG_CONFIG_HOME/firmlift/wizard.ini, [Wizard] Port) so the
// next run offers it first.
#include <optional>

#include "platform/port_name.h"

namespace wizard {

// Nothing when none was kept or the kept text is no port.
std::optional<plat::PortName> LoadLastPort();
// False when the file cannot be written; the wizard goes on without it.
bool SaveLastPort(const plat::PortName& port);

}  // namespace wizard
