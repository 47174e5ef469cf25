/*
 * Manages the log file on disk: finds its folder, checks and writes the header line, packs the log
 * into a zip and clears out old archives. Callers get a log_place from place and pass it to the
 * other steps. Archiving must come before reset, because reset moves the log away.
 */
#include "support/tools/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/dialog.h"
#include "platform/paths.h"

namespace support {

namespace fs = std::filesystem;

std::optional<uint64_t> file_size(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

// Worked out afresh on each call. A fixed folder "/logs" with base "app" gives "/logs/" and
// "/logs/app.log".
log_place log_storage::expected_place() const {
  std::string folder = settings_.fixed_folder;
  if (folder.empty()) {
    folder = plat::StateDir();
    if (folder.empty() || folder.back() != '/') folder += '/';
    folder += "Plant Watch/" + settings_.program_base + "/" + settings_.product_version + "/log/";
  } else if (folder.back() != '/') {
    folder += '/';
  }
  return log_place{folder, folder + settings_.program_base + ".log"};
}

std::optional<log_place> log_storage::place() const {
  log_place at = expected_place();
  std::error_code ec;
  fs::create_directories(at.folder, ec);
  // The directory test decides, not the error code of the creation, so a folder that already
  // exists is fine.
  if (!fs::is_directory(at.folder, ec)) {
    plat::MessageBox("Cant't log to path " + at.folder, "", plat::Buttons::Ok, plat::Icon::None);
    return std::nullopt;
  }
  return at;
}

bool log_storage::header_matches(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string line;
  char c = 0;
  while (in.get(c) && c != '\r' && c != '\n') {
    line += c;
    // The limit keeps a file without line breaks from being read in full. A header that ends at
    // the end of the file still matches.
    if (line.size() > 64) return false;
  }
  return line == kLogHeader;
}

std::string log_storage::archive(const log_place& at) const {
  std::error_code ec;
  std::string name = at.folder + settings_.program_base + ".zip";
  // The candidates are app.zip, app0.zip, app1.zip and so on; the first free one is taken.
  for (int n = 0; fs::exists(name, ec); ++n) {
    name = at.folder + settings_.program_base + std::to_string(n) + ".zip";
  }
  // Reserve the name.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
  // Without archive support the empty reserved file stays behind, and its name is the answer.
  if (!settings_.archive_usable) return name;
  plat::MoveToTrash(name);
  // The placeholder has to be gone by now, since ZIP_EXCL refuses an existing file.
  if (fs::exists(name, ec)) fs::remove(name, ec);
  int error = 0;
  zip_t* zip = zip_open(name.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (!zip) return name;
  zip_source_t* source = zip_source_file(zip, at.file.c_str(), 0, -1);
  const std::string entry = settings_.program_base + ".log";
  if (!source || zip_file_add(zip, entry.c_str(), source, ZIP_FL_ENC_GUESS) < 0) {
    // libzip takes over the source once it is added, so it is freed here only when adding failed.
    if (source) zip_source_free(source);
    zip_discard(zip);
    return name;
  }
  // The log is read and the archive written during the close. A failed close keeps the handle
  // alive, so it must be discarded.
  if (zip_close(zip) != 0) zip_discard(zip);
  return name;
}

bool log_storage::reset(const log_place& at) const {
  std::error_code ec;
  if (fs::exists(at.file, ec)) plat::MoveToTrash(at.file);
  // O_TRUNC empties the old file if it could not be moved to the trash.
  const int fd = ::open(at.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string header = std::string(kLogHeader) + "\r\n";
  const bool ok = ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
  ::close(fd);
  return ok;
}

// All regular files in the folder count towards the limit, the log included, but only zips are
// moved.
void log_storage::prune(const log_place& at) const {
  struct entry {
    fs::file_time_type time;
    fs::path path;
  };
  std::vector<entry> files;
  std::error_code ec;
  for (fs::directory_iterator it(at.folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    files.push_back({fs::last_write_time(it->path(), ec), it->path()});
  }
  if (files.size() <= kArchivesKept) return;
  std::sort(files.begin(), files.end(), [](const entry& a, const entry& b) {
    // Oldest first, with the path deciding between equal times so that the order is fixed.
    return a.time != b.time ? a.time < b.time : a.path < b.path;
  });
  // With 14 files the indexes 0 to 2 are visited, the three oldest. Adding on the left avoids an
  // unsigned subtraction.
  for (size_t i = 0; i + kArchivesKept < files.size(); ++i) {
    if (files[i].path.extension() == ".zip") plat::MoveToTrash(files[i].path.string());
  }
}

uint64_t log_storage::free_space(const log_place& at) const {
  // A function given in the settings replaces the platform query.
  const auto free = settings_.free_space ? settings_.free_space(at.folder) : plat::FreeSpace(at.folder);
  return free.value_or(0);
}

}  // namespace support
