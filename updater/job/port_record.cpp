/*
 * Stores a port's last run as three keys of one ini section, in a file named after the port.
 */
#include "updater/job/port_record.h"

#include <filesystem>

#include "platform/board_copy.h"
#include "platform/profile.h"
#include "platform/state_layout.h"

namespace job {
namespace {

constexpr const char* kSection = "LastRun";

}  // namespace

std::string PortRecordFile(const std::string& port) {
  return plat::UserStateRoot() + "ports/" + plat::FileNameTag(port) + ".ini";
}

std::optional<flashseq::LastRun> ReadPortRecord(const std::string& file) {
  flashseq::LastRun run;
  run.step = plat::GetProfileString(file, kSection, "Step", "", 256);
  // Step doubles as the mark of a record: without it nothing counts as recorded.
  if (run.step.empty()) return std::nullopt;
  // Only "1" reads as ok, so a missing key counts as a run that did not finish.
  run.ok = plat::GetProfileString(file, kSection, "Ok", "", 16) == "1";
  run.when = plat::GetProfileString(file, kSection, "When", "", 64);
  return run;
}

bool WritePortRecord(const std::string& file, const flashseq::LastRun& run) {
  std::error_code ec;
  // Passing ec keeps a folder that cannot be made from throwing.
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  return plat::WriteProfileString(file, kSection, "Ok", run.ok ? "1" : "0") &&
         plat::WriteProfileString(file, kSection, "Step", run.step) &&
         plat::WriteProfileString(file, kSection, "When", run.when);
}

}  // namespace job
