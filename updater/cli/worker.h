#pragma once
// One device's job in a process of its own (the libraries keep process-wide
// state): search, then the flash core's sequence on a private copy of the
// board files, optionally reading the flash back. Reports JSON lines on
// stdout (docs/production.md) and logs into a file named after its port.
#include <string>

#include "updater/cli/cli_options.h"

namespace cli {

// Returns the job's exit code (exit_codes.h); its last line is the result.
int RunWorker(const Options& options, const std::string& program_dir);

}  // namespace cli
