#pragma once
// Whether a fixture still holds a device in its programming mode: the
// processor's ROM loader answers the sync byte 0x00 with 0xD5. A station
// waits for a fixture to fall silent before it looks for the next device, so
// the unit just done is not taken for a new one.
#include <string>

namespace plat {
class Event;
}

namespace cli {

// Probes `port` until it stayed silent `quiet_probes` times in a row (or the
// port disappeared); false when `stop` was set first.
bool WaitUntilFixtureFree(const std::string& port, plat::Event& stop, int quiet_probes = 2);

}  // namespace cli
