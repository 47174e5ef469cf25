#pragma once
// The commands that need no device: the port list and an image's description.
#include <string>

#include "updater/cli/cli_options.h"

namespace cli {

int ListPorts(const Options& options);
int DescribeImage(const Options& options, const std::string& program_dir);
// Reads the identity of a device running in normal mode.
int IdentifyDevice(const Options& options);

}  // namespace cli
