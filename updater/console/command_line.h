#pragma once
// The updater's command line, by position: the logging and start-up switches
// count as arguments like any other.
//   (none)                      the wizard
//   PACKAGE.dup                 the wizard with this package preselected
//   any other single argument   closes at once (exit code 0)
//   COMn 0|1 IMAGE.hex [...]    unattended: search on COMn, flash IMAGE (--require-signed, --verify,
//                               --allow-older, --allow-reinstall)
//   -h | --help | /?            the usage text
//   --version                   the version
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/port_name.h"

namespace updater {

enum class RunMode { Interactive, Package, CloseAtOnce, Unattended, Invalid, Help, Version };

struct CommandLine {
  RunMode mode = RunMode::Interactive;
  std::string package;    // Package
  std::optional<plat::PortName> port;  // Unattended
  bool one_mb = false;                 // Unattended: argument 2 is "1"
  std::string image;                   // Unattended: the HEX image, or a package (.dup) whose image is flashed
  bool image_is_package = false;
  bool require_signed = false;         // Unattended: "--require-signed" among the further arguments
  bool allow_unsigned = false;         // Unattended: "--allow-unsigned": a package need not be signed
  bool verify = false;                 // Unattended: "--verify" among the further arguments
  bool allow_older = false;            // Unattended: "--allow-older"
  bool allow_reinstall = false;        // Unattended: "--allow-reinstall"
  std::string error;                   // Invalid: which rule failed
};

// The arguments with the files they name (the package, the image) made
// absolute against `working_dir`, so that they mean what the caller meant
// after the program changed to its own directory.
std::vector<std::string> WithAbsolutePaths(const std::vector<std::string>& args, const std::string& working_dir);

// `file_exists` defaults to a regular-file test.
CommandLine ParseCommandLine(const std::vector<std::string>& args,
                             const std::function<bool(const std::string&)>& file_exists = {});

// Process exit codes.
enum ExitCode : int {
  kExitOk = 0,
  kExitBadCommandLine = 1,
  kExitSearchCancelled = 2,
  kExitStepFailed = 3,
  kExitNotFound = 4,  // unattended: the device did not answer and the search was not repeated
};

// The one table of Firmlift's codes, from which the usage text and the
// README's table are made. firmlift-cli has a table of its own; where both
// programs mean the same, docs/production.md maps one onto the other.
struct ExitCodeRow {
  int code;
  const char* meaning;
};
inline constexpr ExitCodeRow kExitCodes[] = {
    {kExitOk, "flashed (or nothing to do: the window closed, a dialog cancelled, the device not found and no "
              "new search wanted)"},
    {kExitBadCommandLine, "invalid command line, or a refused image or package (unattended: the image check's "
                          "refusals included, such as a damaged record or a readme given as the image)"},
    {kExitSearchCancelled, "the search was cancelled (unattended: also stopped by SIGINT, SIGTERM or SIGHUP before "
                           "the flash; during it the update runs to its end first, a second signal ends at once)"},
    {kExitStepFailed, "a step failed: a flash step, the verify, or the download manager could not be loaded; or "
                      "the device was refused before anything was erased (unattended: battery below 25 %, another "
                      "device, a downgrade or reinstall without --allow-older or --allow-reinstall)"},
    {kExitNotFound, "unattended: the device was not found (or its port cannot be used) and nobody asked for "
                    "another search"},
};

std::string UsageText(const std::string& program);

}  // namespace updater
