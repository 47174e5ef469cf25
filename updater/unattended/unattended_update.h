#pragma once
// Unattended Firmlift: port, memory variant and image from the command line,
// the update job run on this thread, its memo lines and overall percentages
// on stdout, boxes through the registered dialog host (standard error when
// nobody is at a terminal), the outcome as the exit code. No window, no Qt.
#include <functional>
#include <string>

#include "updater/console/command_line.h"
#include "updater/search/kervo_suche_thread.h"

namespace unattended {

struct UnattendedOptions {
  std::string program_dir;       // ends in "/"
  search::SearchOptions search;  // attempts and pauses of the device search
  // Installs the stop: called once with the function that asks the run to
  // stop (from any thread); before the flash the run then ends as Cancel
  // does, during it the update runs to its end first.
  std::function<void(std::function<void()> request_stop)> on_stop_ready;
};

// `cl` is an unattended command line (RunMode::Unattended). Returns the exit code.
int RunUnattended(const updater::CommandLine& cl, const UnattendedOptions& options);

}  // namespace unattended
