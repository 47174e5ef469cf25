#pragma once
// `firmlift-cli history`: the unit records listed, filtered and exported.
#include "updater/cli/cli_options.h"

namespace cli {

int ShowHistory(const Options& options);

}  // namespace cli
