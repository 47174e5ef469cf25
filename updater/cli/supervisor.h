#pragma once
// The front end of `flash` and `read`: one worker process per port (this
// program again, as "worker"), their JSON lines read as they come, shown by
// a view, and the exit code made from all results.
#include <string>

#include "updater/cli/cli_options.h"
#include "updater/cli/job_views.h"

namespace cli {

int Supervise(const Options& options, const std::string& worker_job, ViewKind view);

}  // namespace cli
