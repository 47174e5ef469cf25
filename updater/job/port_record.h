#pragma once
// The last run on each port, kept beside the user's other state
// ($XDG_STATE_HOME/firmlift/ports/<port>.ini): the step a run is in is written
// as it begins, so a run cut by a power loss of the unit or of the computer
// leaves the step it was cut in. The next run on that port reads it first and
// names a unit left half-written. One file per port: the ports of a station
// run side by side and never write each other's file.
#include <optional>
#include <string>

#include "updater/flash/update_rules.h"

namespace job {

// The file of `port` (a COM name or a device path).
std::string PortRecordFile(const std::string& port);

// Nothing when no run was recorded or the file cannot be read.
std::optional<flashseq::LastRun> ReadPortRecord(const std::string& file);
// False when the file cannot be written; the run goes on without it.
bool WritePortRecord(const std::string& file, const flashseq::LastRun& run);

}  // namespace job
