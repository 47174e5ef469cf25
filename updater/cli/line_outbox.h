#pragma once
// The front end's side of the line's record: a sender over the station's
// records file, started for a run given --records-server.
#include <memory>
#include <string>

#include "updater/records/line_sender.h"

namespace cli {

// A sender with its own connection to the file at `records_path`, started;
// nothing (with `error` set) when the file cannot be opened. Its state
// changes go to standard error.
std::unique_ptr<linerec::LineSender> StartLineSender(const std::string& conninfo, const std::string& records_path,
                                                     const std::string& host, std::string* error);

// How long a run's end waits for the last rows to reach the server.
constexpr std::chrono::milliseconds kLineDrain{3000};

}  // namespace cli
