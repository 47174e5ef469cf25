#pragma once
// The front end of `flash`, `read` and `station`: one worker process per
// port (this program again, as "worker"), their JSON lines read as they
// come, shown by a view, each device's result recorded, and the exit code
// made from all results. A station starts the next unit on a fixture once
// the last one was taken off. SIGINT, SIGTERM and SIGHUP stop every worker
// in order; a second signal ends at once.
#include <string>

#include "updater/cli/cli_options.h"
#include "updater/cli/job_views.h"

namespace cli {

// `worker_job`: "flash" or "read".
int Supervise(const Options& options, const std::string& worker_job, ViewKind view, const std::string& program_dir);

}  // namespace cli
