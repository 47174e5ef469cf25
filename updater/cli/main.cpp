// firmlift-cli: the updater for scripts and production lines. Flashes many
// devices at once (a worker process per port), runs fixtures as a station,
// reads a device back, lists the ports, describes images and lists the unit
// records. `firmlift-cli --help` lists the commands and the exit codes.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "updater/cli/cli_options.h"
#include "updater/cli/exit_codes.h"
#include "updater/cli/history_command.h"
#include "updater/cli/job_views.h"
#include "updater/cli/package_commands.h"
#include "updater/cli/simple_commands.h"
#include "updater/console/stop_signals.h"
#include "updater/cli/supervisor.h"
#include "updater/cli/worker.h"
#include "platform/paths.h"
#include "support/tools/logger.h"
#include "updater/text/terminal_text.h"

namespace {

// A run that cannot start still ends with a summary for a JSON reader.
int Refuse(bool json, int code, const std::string& message, const char* hint = "") {
  if (json) {
    cli::RunSummary s;
    s.exit_code = code;
    s.message = message;
    std::printf("%s\n", cli::SummaryLine(s).c_str());
  }
  std::fprintf(stderr, "firmlift-cli: %s\n%s", text_encoding::TerminalSafe(message, true).c_str(), hint);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("firmlift-cli %s\n", FIRMLIFT_VERSION);
    return cli::kExitOk;
  }
  if (!args.empty() && cli::IsPackageCommand(args[0])) return cli::RunPackageCommand(args);
  const cli::ParseResult parsed = cli::ParseOptions(args);
  if (!parsed.error.empty())
    return Refuse(cli::WantsJson(args), cli::kExitUsage, parsed.error, "(firmlift-cli --help lists the commands)\n");
  const cli::Options& o = parsed.options;
  // Before any thread exists, so that every one inherits the blocked signals;
  // the commands that run workers take them in order (stop_signals.h).
  const bool runs_jobs = o.command == cli::Command::kFlash || o.command == cli::Command::kRead ||
                         o.command == cli::Command::kStation || o.command == cli::Command::kWorker;
  if (runs_jobs) updater::BlockStopSignals();
  const std::string program_dir = plat::ProgramDir();
  int code = cli::kExitOk;
  switch (o.command) {
    case cli::Command::kHelp: std::fputs(cli::HelpText(o.help_topic).c_str(), stdout); break;
    case cli::Command::kPorts: code = cli::ListPorts(o); break;
    case cli::Command::kInfo: code = cli::DescribeImage(o, program_dir); break;
    case cli::Command::kIdentify: code = cli::IdentifyDevice(o); break;
    case cli::Command::kHistory: code = cli::ShowHistory(o); break;
    case cli::Command::kFlash:
    case cli::Command::kStation:
    case cli::Command::kRead: {
      if (o.command != cli::Command::kRead && ::access(o.file.c_str(), R_OK) != 0) {
        code = Refuse(o.json, cli::kExitSetup, "cannot read " + o.file);
        break;
      }
      const cli::ViewKind view = o.json ? cli::ViewKind::kJson
                                 : ::isatty(STDOUT_FILENO) ? cli::ViewKind::kBars
                                                           : cli::ViewKind::kPlain;
      code = cli::Supervise(o, o.command == cli::Command::kRead ? "read" : "flash", view, program_dir);
      break;
    }
    case cli::Command::kWorker: code = cli::RunWorker(o, program_dir); break;
  }
  support::finalize_logging();
  return code;
}
