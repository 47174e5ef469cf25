// flashjob: runs one flash job through HLVDm (login, find/select library,
// erase, load, program, exit) from the command line and prints its progress.
//   flashjob --port COM3 --hex image.hex [--program-dir DIR] [--module-ini PATH] [--quiet]
// --module-ini takes another copy of the module ini (the job writes the port into it).
// Exit status: 0 success, 1 bad arguments or binding, 3 a step failed.
#include <cstdio>
#include <cstring>
#include <string>

#include "updater/flash/console_report.h"
#include "updater/flash/flash_sequence.h"
#include "updater/text/text_encoding.h"
#include "platform/paths.h"

namespace {

class ConsoleObserver : public flashseq::TextObserver {
 public:
  explicit ConsoleObserver(bool quiet) : quiet_(quiet) {}
  void MemoLine(const std::string& text) override { report_.MemoLine(text); }
  void Log(const std::string& context, const std::string& message) override {
    if (quiet_ || message.find("-Thread l") != std::string::npos) return;
    report_.MemoLine("  [log] " + context + (context.empty() ? "" : ": ") + message);
  }
  void Progress(int percent) override { report_.Progress(percent); }
  void ShowError(const std::string& text) override {
    report_.Break();
    std::fprintf(stderr, "error: %s\n", text_encoding::Windows1252ToUtf8(text).c_str());
  }

 private:
  flashseq::ConsoleReport report_{stdout};
  bool quiet_;
};

int Usage() {
  std::fprintf(stderr, "usage: flashjob --port COMn --hex FILE [--program-dir DIR] [--module-ini PATH] [--quiet]\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program_dir = plat::ProgramDir();
  flashseq::FlashJob job;
  bool quiet = false;
  std::string module_ini;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--port" && has_value) job.port = plat::PortName::Parse(argv[++i]);
    else if (a == "--hex" && has_value) job.hex_path = argv[++i];
    else if (a == "--program-dir" && has_value) program_dir = argv[++i];
    else if (a == "--module-ini" && has_value) module_ini = argv[++i];
    else if (a == "--quiet") quiet = true;
    else return Usage();
  }
  if (!job.port || job.hex_path.empty()) return Usage();
  const flashseq::FlashCore core(program_dir);
  if (!core.bound()) {
    std::fprintf(stderr, "%s (%s)\n", core.BindingFailureText().c_str(), core.BindingErrorDetail().c_str());
    return 1;
  }
  job.module_ini = module_ini.empty() ? flashseq::ModuleIniPath(program_dir) : module_ini;
  ConsoleObserver observer(quiet);
  const flashseq::FlashOutcome out = core.Run(job, observer);
  if (!out.ok) {
    std::fprintf(stderr, "flash job failed at %s: %s\n", flashseq::StepName(out.failed_step), ReturnCodeName(out.code));
    return 3;
  }
  std::printf("flash job done\n");
  return 0;
}
