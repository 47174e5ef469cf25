// flashjob: runs one flash job through HLVDm (login, find/select library,
// erase, load, program, exit) from the command line and prints its progress.
//   flashjob --port COM3 --hex image.hex [--program-dir DIR] [--module-ini PATH] [--verify] [--quiet]
// --module-ini takes another copy of the module ini (the job writes the port into it);
// --verify reads the image's ranges back before the exit and compares them.
// Exit status: 0 success, 1 bad arguments or binding, 3 a step failed.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "updater/flash/console_report.h"
#include "updater/flash/device_read.h"
#include "updater/flash/hex_image.h"
#include "updater/flash/flash_sequence.h"
#include "updater/text/text_encoding.h"
#include "platform/paths.h"

namespace {

// Adapter between the job's callbacks and the console. Memo lines, log lines and progress all pass
// through the one report_ on stdout, while errors go to stderr.
class ConsoleObserver : public flashseq::TextObserver {
 public:
  explicit ConsoleObserver(bool quiet) : quiet_(quiet) {}
  void MemoLine(const std::string& text) override { report_.MemoLine(text); }
  void Log(const std::string& context, const std::string& message) override {
    // Messages containing "-Thread l" are dropped even without --quiet; quiet_ drops the remaining
    // log lines but leaves memo lines, progress and errors alone.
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
  std::fprintf(stderr,
               "usage: flashjob --port COMn --hex FILE [--program-dir DIR] [--module-ini PATH] [--verify] [--quiet]\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program_dir = plat::ProgramDir();
  flashseq::FlashJob job;
  bool quiet = false;
  bool verify = false;
  std::string module_ini;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value but stands last matches no branch and ends in Usage(), so
    // argv[++i] stays inside the array.
    const bool has_value = i + 1 < argc;
    if (a == "--port" && has_value) job.port = plat::PortName::Parse(argv[++i]);
    else if (a == "--hex" && has_value) job.hex_path = argv[++i];
    else if (a == "--program-dir" && has_value) program_dir = argv[++i];
    else if (a == "--module-ini" && has_value) module_ini = argv[++i];
    else if (a == "--quiet") quiet = true;
    else if (a == "--verify") verify = true;
    else return Usage();
  }
  // A port text that Parse turned down shows up only here, together with a missing --port or
  // --hex.
  if (!job.port || job.hex_path.empty()) return Usage();
  const flashseq::FlashCore core(program_dir);
  if (!core.bound()) {
    std::fprintf(stderr, "%s (%s)\n", core.BindingFailureText().c_str(), core.BindingErrorDetail().c_str());
    return 1;
  }
  job.module_ini = module_ini.empty() ? flashseq::ModuleIniPath(program_dir) : module_ini;
  std::vector<flashseq::Segment> segments;
  if (verify) {
    std::string error;
    // The image is parsed before the job runs, so an unreadable file ends with status 1 before any
    // step has started.
    auto read = flashseq::ReadHexSegments(job.hex_path, &error);
    if (!read) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    segments = std::move(*read);
    const std::string scratch = job.module_ini + ".readback";
    // core and segments are captured by reference because both live in main until Run returns;
    // scratch is copied because it goes out of scope with this block.
    job.before_exit = [&core, &segments, scratch](flashseq::FlashObserver&) {
      const flashseq::ReadContext rc{&core.entry_points(), 50, {}, {}};
      ReturnCode code = flashseq::SendPassword(rc, "");
      flashseq::Mismatch m;
      for (const flashseq::Segment& s : segments) {
        // The first failing code, the password's included, stops the reading and is kept as the
        // result.
        if (code != ReturnCode::kSuccessful) break;
        std::vector<uint8_t> bytes;
        code = flashseq::ReadBytes(rc, s.address, static_cast<uint32_t>(s.bytes.size()), scratch, &bytes);
        if (code == ReturnCode::kSuccessful) flashseq::CountDifferences(s, bytes, &m);
      }
      std::remove(scratch.c_str());
      // The condition groups as (success and mismatches) ? kFailed : code. A read error therefore
      // keeps its own code, and kFailed replaces only a success whose bytes differed, for instance
      // when m.count is 3.
      return code == ReturnCode::kSuccessful && m.count != 0 ? ReturnCode::kFailed : code;
    };
  }
  ConsoleObserver observer(quiet);
  const flashseq::FlashOutcome out = core.Run(job, observer);
  if (!out.ok) {
    std::fprintf(stderr, "flash job failed at %s: %s\n", flashseq::StepName(out.failed_step), ReturnCodeName(out.code));
    return 3;
  }
  std::printf("flash job done\n");
  return 0;
}
