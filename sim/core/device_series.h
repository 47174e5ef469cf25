#pragma once
// One simulator playing a series of devices on one fixture, as a station
// sees them: after a board's exit command it is taken off (the line stays
// silent for `swap_ms`), then the next board is put on in its programming
// mode with its flash erased (or, for a unit that starts switched on with a
// factory firmware, running that firmware until the fixture puts it into its
// programming mode). With `dwell_ms` a board restarts after its exit, as a
// unit does, and runs what it was given that long before it is taken off.
// After the last board the fixture stays empty.
#include <cstdint>

namespace ksim {

struct SeriesOptions {
  int devices = 0;     // 0: one board, back in its loader after every exit
  int swap_ms = 2000;  // the fixture stays empty this long between two boards
  int dwell_ms = 0;    // a board stays on, restarted, this long after its exit (0: taken off at once)
  // Board n of the series states the unit's serial number plus n times this
  // (0: every board states the same one).
  uint32_t serial_step = 0;
};

}  // namespace ksim
