// Unpacking a package with libzip: every entry is checked before anything
// is written, then extracted through ConfinedDir.
#include <sys/stat.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "updater/package/confined_dir.h"
#include "updater/package/manifest.h"
#include "updater/package/package.h"
#include "updater/package/zip_handles.h"

namespace package {

namespace {

// When zip_open fails there is no archive to ask for a message, only a number, so the text goes
// through a temporary error object. It is copied before zip_error_fini, since it belongs to that
// object.
std::string ZipErrorText(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

struct Entry {
  zip_uint64_t index = 0;
  std::string name;  // as stored
  // Never empty in a finished plan: EntryParts refuses a name such as "./" that leaves nothing.
  std::vector<std::string> parts;  // path below the target folder
  bool is_dir = false;
  zip_uint64_t size = 0;
};

// Links and special files are refused; plain files and folders pass.
bool PlainType(zip_t* zip, zip_uint64_t index, bool is_dir) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return true;
  // Unix entries keep their st_mode in the upper 16 bits. Mode 0120777 is a link and fails;
  // 0100644 passes for a plain name but fails for one ending in a slash. Type 0 means that no file
  // type was recorded.
  const mode_t type = (attributes >> 16) & S_IFMT;
  return type == 0 || type == (is_dir ? S_IFDIR : S_IFREG);
}

// Checks every entry; the plan, or nothing with `error` set.
std::optional<std::vector<Entry>> Plan(zip_t* zip, std::string* error) {
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  std::vector<Entry> plan;
  uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    // st.valid tells which fields libzip could fill. Without a size the entry could not be counted
    // in the total, nor could Extract hold it to its length.
    if (zip_stat_index(zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) {
      *error = "entry " + std::to_string(i) + " cannot be read: " + zip_strerror(zip);
      return std::nullopt;
    }
    // Skipped ahead of the checks, so a metadata entry neither counts toward the total nor gets
    // the package refused here.
    if (IsMetadataEntry(st.name)) continue;
    Entry e;
    e.index = index;
    e.name = st.name;
    e.size = st.size;
    std::string why;
    auto parts = EntryParts(st.name, &e.is_dir, &why);
    if (!parts) {
      *error = "entry \"" + std::string(st.name) + "\" " + why;
      return std::nullopt;
    }
    if (!PlainType(zip, index, e.is_dir)) {
      *error = "entry \"" + std::string(st.name) + "\" is a link or special file";
      return std::nullopt;
    }
    e.parts = std::move(*parts);
    total += e.size;
    // The entry's own size is tested as well as the sum, because adding a size near the top of 64
    // bits could wrap the total round to a small number.
    if (e.size > kMaxUnpackedBytes || total > kMaxUnpackedBytes) {
      *error = "the archive expands to more than " + std::to_string(kMaxUnpackedBytes >> 20) + " MiB";
      return std::nullopt;
    }
    plan.push_back(std::move(e));
  }
  return plan;
}

// Copies one entry; never writes more than its declared size, and an entry
// whose data is longer or shorter than declared fails.
bool Extract(zip_t* zip, const Entry& e, int fd, std::string* error) {
  ZipFilePtr file(zip_fopen_index(zip, e.index, 0));
  if (!file) {
    *error = zip_strerror(zip);
    return false;
  }
  std::array<char, 64 * 1024> buffer;
  // An entry of 100000 bytes is read as 65536, then 34464, then a request for one byte that must
  // return 0. An empty entry starts with that last request.
  zip_uint64_t left = e.size;
  for (;;) {
    // Once the declared size is reached, one more byte is asked for: it must not exist.
    const zip_uint64_t want = left > 0 ? std::min<zip_uint64_t>(left, buffer.size()) : 1;
    const zip_int64_t n = zip_fread(file.get(), buffer.data(), want);
    if (n < 0) {
      *error = zip_file_strerror(file.get());
      return false;
    }
    if (n == 0) break;
    if (left == 0) {
      *error = "data longer than its declared size";
      return false;
    }
    if (!WriteAll(fd, buffer.data(), static_cast<size_t>(n))) {
      *error = std::string("write failed: ") + std::strerror(errno);
      return false;
    }
    // Cannot go below zero: at most `left` bytes were asked for, and data arriving with nothing
    // left has already failed above.
    left -= static_cast<zip_uint64_t>(n);
  }
  if (left != 0) {
    *error = "data shorter than its declared size";
    return false;
  }
  return true;
}

// Builds the path that Unpack reports; the file itself is created from the parts. Trailing slashes
// of the base are dropped, so "/tmp/a//" with "b" and "c" gives "/tmp/a/b/c".
std::string JoinPath(std::string base, const std::vector<std::string>& parts) {
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  for (const std::string& p : parts) base += "/" + p;
  return base;
}

// The smallest archive: an end record and nothing else.
constexpr std::array<unsigned char, 22> kEmptyArchive{'P', 'K', 5, 6};

}  // namespace

// Splits a stored name into the parts below the target folder, with backslashes taken as
// separators and empty or "." parts dropped: "docs\./a//b.bin" gives "docs", "a", "b.bin". Nothing
// is returned when the name is refused, and `why` then completes a sentence that begins with the
// entry's name.
std::optional<std::vector<std::string>> EntryParts(std::string name, bool* is_dir, std::string* why) {
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.empty() || name[0] == '/' || (name.size() >= 2 && name[1] == ':')) {  // drive letter
    *why = "would leave the target folder";
    return std::nullopt;
  }
  *is_dir = name.back() == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    // Only a whole part of two dots is refused, so "v1..2.bin" is a valid name. "a/../b" is
    // refused too, although it would end inside the folder.
    if (part == "..") {
      *why = "would leave the target folder";
      return std::nullopt;
    }
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  if (parts.empty()) {
    *why = "names no file";
    return std::nullopt;
  }
  // The file's own name counts as a part, and dropped parts do not count.
  if (parts.size() > kMaxEntryDepth) {
    *why = "lies deeper than " + std::to_string(kMaxEntryDepth) + " folders";
    return std::nullopt;
  }
  if (name.size() > kMaxEntryName) {
    *why = "has a name longer than " + std::to_string(kMaxEntryName) + " characters";
    return std::nullopt;
  }
  return parts;
}

// Tries libzip itself by opening an empty archive held in memory, so that Unpack can tell a
// library that does not work from a bad package.
bool ArchiveFacilityUsable() {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 keeps libzip from freeing the static bytes. Once opened, the archive owns the source and
  // zip_discard releases both; if opening failed, the source is still ours to free.
  zip_source_t* source = zip_source_buffer_create(kEmptyArchive.data(), kEmptyArchive.size(), 0, &error);
  zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  const bool usable = zip && zip_get_num_entries(zip, 0) == 0;
  if (zip)
    zip_discard(zip);
  else if (source)
    zip_source_free(source);
  zip_error_fini(&error);
  return usable;
}

// Returns a reason in words, or "" when the path leads to a regular file with content. stat
// follows links, so a link is judged by what it points to; whether the content is an archive is
// left to Unpack.
std::string PackageFileProblem(const std::string& package_file) {
  struct stat st {};
  if (::stat(package_file.c_str(), &st) != 0) return std::string("it cannot be found: ") + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "it is a folder, not a firmware package file";
  if (!S_ISREG(st.st_mode)) return "it is no regular file";
  if (st.st_size == 0) return "the file is empty (0 bytes): it was not copied or downloaded completely";
  return "";
}

// The whole archive is planned before the target folder is opened, so a refused entry leaves
// nothing written. A failure during extraction stops at once and leaves the earlier files in
// place, with `ok` not set.
UnpackResult Unpack(const std::string& package_file, const std::string& dup_dir) {
  UnpackResult result;
  struct stat st {};
  if (::stat(package_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    result.error = "package file \"" + package_file + "\" not found";
    return result;
  }
  if (::stat(dup_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    result.error = "package folder \"" + dup_dir + "\" not found";
    return result;
  }
  if (!ArchiveFacilityUsable()) {
    result.error = "the archive facility is not usable";
    return result;
  }
  int code = 0;
  ZipPtr zip(zip_open(package_file.c_str(), ZIP_RDONLY, &code));
  if (!zip) {
    // Lets the caller tell a file that is no zip archive from one that could not be opened for
    // another reason.
    result.not_archive = code == ZIP_ER_NOZIP;
    result.error = "cannot open \"" + package_file + "\": " + ZipErrorText(code);
    return result;
  }
  const auto plan = Plan(zip.get(), &result.error);
  if (!plan) return result;

  ConfinedDir target;
  if (!target.Open(dup_dir, &result.error)) return result;
  for (const Entry& e : *plan) {
    if (e.is_dir) {
      if (!target.MakeDirs(e.parts, &result.error)) return result;
      continue;
    }
    UniqueFd fd = target.CreateFile(e.parts, &result.error);
    if (!fd.valid()) return result;
    // Listed before the data is copied, so after a failed Extract the incomplete file is the last
    // one in `files`. Folders are not listed.
    result.files.push_back(JoinPath(dup_dir, e.parts));
    result.entries.push_back(e.name);
    if (!Extract(zip.get(), e, fd.get(), &result.error)) {
      result.error = "\"" + result.files.back() + "\": " + result.error;
      return result;
    }
  }
  result.ok = true;
  return result;
}

}  // namespace package
