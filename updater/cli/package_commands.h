#pragma once
// firmlift-cli's package commands: `pack` makes a package, `keygen` a signing
// key pair; and the rules an image must meet for `flash` and `info`.
#include <string>
#include <vector>

#include "updater/cli/cli_options.h"
#include "updater/cli/image_source.h"

namespace cli {

// True for "pack" and "keygen", which parse their own options.
bool IsPackageCommand(const std::string& word);
// Runs `args` (without the program name); the process exit code.
int RunPackageCommand(const std::vector<std::string>& args);

// The machine's trusted keys and policy, --require-signed and --expect-sha256.
ImagePolicy ImagePolicyOf(const Options& o, const std::string& program_dir);
// The same with the trust settings already read (job::ProgramFiles).
ImagePolicy ImagePolicyOf(const Options& o, const package::TrustSettings& trust);

// `info`'s lines on a package's manifest, hashes and signature.
void PrintPackageState(const ImageSource& image);

}  // namespace cli
