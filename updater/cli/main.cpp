// firmlift-cli: the updater for scripts and production lines. Flashes many
// devices at once (a worker process per port), reads a device back, lists the
// ports and describes images. `firmlift-cli --help` lists the commands and
// the exit codes.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "updater/cli/cli_options.h"
#include "updater/cli/exit_codes.h"
#include "updater/cli/package_commands.h"
#include "updater/cli/simple_commands.h"
#include "updater/cli/supervisor.h"
#include "updater/cli/worker.h"
#include "platform/paths.h"
#include "support/tools/logger.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && cli::IsPackageCommand(args[0])) return cli::RunPackageCommand(args);
  const cli::ParseResult parsed = cli::ParseOptions(args);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "firmlift-cli: %s\n(firmlift-cli --help lists the commands)\n", parsed.error.c_str());
    return cli::kExitUsage;
  }
  const cli::Options& o = parsed.options;
  const std::string program_dir = plat::ProgramDir();
  int code = cli::kExitOk;
  switch (o.command) {
    case cli::Command::kHelp: std::fputs(cli::HelpText(o.help_topic).c_str(), stdout); break;
    case cli::Command::kPorts: code = cli::ListPorts(o); break;
    case cli::Command::kInfo: code = cli::DescribeImage(o, program_dir); break;
    case cli::Command::kIdentify: code = cli::IdentifyDevice(o); break;
    case cli::Command::kFlash:
    case cli::Command::kRead: {
      if (o.command == cli::Command::kFlash && ::access(o.file.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "firmlift-cli: cannot read %s\n", o.file.c_str());
        code = cli::kExitSetup;
        break;
      }
      const cli::ViewKind view = o.json ? cli::ViewKind::kJson
                                 : ::isatty(STDOUT_FILENO) ? cli::ViewKind::kBars
                                                           : cli::ViewKind::kPlain;
      code = cli::Supervise(o, o.command == cli::Command::kFlash ? "flash" : "read", view);
      break;
    }
    case cli::Command::kWorker: code = cli::RunWorker(o, program_dir); break;
  }
  support::finalize_logging();
  return code;
}
