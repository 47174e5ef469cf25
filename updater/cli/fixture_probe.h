#pragma once
// Whether a fixture still holds the unit just done: the processor's ROM loader
// answers the sync byte 0x00 with 0xD5, and (with --identify) a unit that
// restarted into its firmware answers in normal mode with its serial number.
// A station waits for a fixture to fall silent before it looks for the next
// device, so the unit just done is not taken for a new one.
#include <string>

namespace plat {
class Event;
}

namespace cli {

struct FreeWait {
  // Also ask in normal mode: a unit running its firmware holds the fixture.
  bool identify = false;
  // The unit just done, as it stated itself ("": not known). A unit stating
  // another serial number is the next one, already on the fixture.
  std::string unit_serial;
  int quiet_probes = 2;  // silent probes in a row that make the fixture free
};

// Probes `port` until the fixture is free as `how` says (or the port
// disappeared); false when `stop` was set first.
bool WaitUntilFixtureFree(const std::string& port, plat::Event& stop, const FreeWait& how = {});

}  // namespace cli
