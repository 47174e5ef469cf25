#pragma once
// Firmware packages: a zip archive holding the firmware image ("_1MB" in its
// entry name) and a readme (".TXT"), unpacked into the program's "dup" folder.
// No GUI here; the wizard shows the messages and the readme.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace package {

// What all entries of one archive may expand to; larger archives are refused
// before anything is written.
inline constexpr uint64_t kMaxUnpackedBytes = uint64_t{256} << 20;
// Entries lying deeper, or with longer names, are refused: their paths would
// not fit the system's limit once below the package folder.
inline constexpr size_t kMaxEntryDepth = 16;
inline constexpr size_t kMaxEntryName = 1024;

// How the image and the readme are recognised, in the upper-cased entry name
// (never in the folder they are unpacked to).
inline constexpr const char* kImageMarker = "_1MB";
inline constexpr const char* kReadmeMarker = ".TXT";

// An entry name as the path parts it is unpacked to (backslashes count as
// separators, "." parts drop out); nothing, with `why` set, when it would
// leave the target folder, names nothing or lies too deep.
std::optional<std::vector<std::string>> EntryParts(std::string name, bool* is_dir, std::string* why);

// True when archives can be opened and read (stands in for the old check that
// the extraction library lies in the package folder).
bool ArchiveFacilityUsable();

struct UnpackResult {
  bool ok = false;
  // Full paths of the files written, in archive order. On success one per
  // file entry; on failure only those written before it, so that deleting
  // the list never touches a file the unpack did not create.
  std::vector<std::string> files;
  std::vector<std::string> entries;  // the entry name of each file, as stored
  std::string error;         // why it failed; empty on success
  bool not_archive = false;  // the file is no zip archive at all
};

// Why `package_file` cannot be a package before it is opened at all: it is
// missing, a folder, no regular file or empty; "" when it may be one.
std::string PackageFileProblem(const std::string& package_file);

// Extracts every entry of `package_file` below `dup_dir` (which must exist),
// keeping folder names and overwriting existing files. The manifest and its
// signature stay in the archive (they are read from there). Entries with an
// absolute path, a ".." part, a link or special file type are refused, as are
// archives expanding past kMaxUnpackedBytes; nothing is then written. Files
// are created without following links, so nothing lands outside `dup_dir`.
UnpackResult Unpack(const std::string& package_file, const std::string& dup_dir);

// The name with ASCII letters upper-cased: how "_1MB" and ".TXT" are found.
std::string UpperPath(std::string path);

// The readme file's content as UTF-8: unchanged when it is valid UTF-8, else
// decoded from Windows-1252. "" when there is none.
std::string ReadmeText(const std::string& path);

// Removes the files an unpack wrote, silently; failures are ignored.
void DeleteUnpacked(const std::vector<std::string>& files);
// Removes an unpack's own folder and the empty folders below it; a folder
// that still holds anything stays.
void RemoveUnpackFolder(const std::string& dir);

}  // namespace package
