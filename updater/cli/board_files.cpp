/*
 * Copies the files beside a module ini into a private folder, which lives as long as the object. A
 * failure is recorded in error_.
 */
#include "updater/cli/board_files.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/state_layout.h"

namespace fs = std::filesystem;

namespace cli {

// "/dev/ttyUSB0" becomes "dev_ttyUSB0": a run of other characters gives one underscore, and none
// at the front. A text with nothing to keep becomes "port".
std::string FileNameTag(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool keep = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    if (keep) out.push_back(c);
    else if (!out.empty() && out.back() != '_') out.push_back('_');
  }
  while (!out.empty() && out.front() == '_') out.erase(out.begin());
  return out.empty() ? "port" : out;
}

std::string MakePrivateFolder(const std::string& tag) { return plat::MakeTempFolder("firmlift-" + FileNameTag(tag) + "-"); }

PrivateBoardCopy::PrivateBoardCopy(const std::string& module_ini, const std::string& tag, const std::string& dir) {
  std::error_code ec;
  dir_ = dir.empty() ? MakePrivateFolder(tag) : dir;
  if (!dir_.empty() && dir_.back() != '/') dir_ += '/';
  if (dir_.empty() || !fs::is_directory(dir_, ec)) {
    error_ = "cannot create a private folder for the board files";
    dir_.clear();
    return;
  }
  const fs::path source = fs::path(module_ini).parent_path();
  for (const fs::directory_entry& e : fs::directory_iterator(source, ec)) {
    // Subfolders are not copied.
    if (!e.is_regular_file(ec)) continue;
    const fs::path target = fs::path(dir_) / e.path().filename();
    fs::copy_file(e.path(), target, fs::copy_options::overwrite_existing, ec);
    // A read-only installation copies read-only files; the job writes the port.
    if (!ec) fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
    if (ec) break;
  }
  module_ini_ = dir_ + fs::path(module_ini).filename().string();
  // The ini itself must have arrived, so a source folder without it is an error even if each copy
  // succeeded.
  if (ec || !fs::is_regular_file(module_ini_)) error_ = "cannot copy the board files from " + source.string();
}

PrivateBoardCopy::~PrivateBoardCopy() {
  // Empty after a failed folder setup, so nothing is deleted then. Otherwise the folder goes with
  // all it holds, even one the caller passed in.
  if (dir_.empty()) return;
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

}  // namespace cli
