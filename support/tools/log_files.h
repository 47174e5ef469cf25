#pragma once
// The log folder and its files: header check, reset, archives, pruning.
// Only the writer thread calls these (and the final flush after it stopped).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace support {

inline constexpr const char* kLogHeader = "Logfileversion = 1.1";
inline constexpr uint64_t kRotationSize = 10240000;
inline constexpr uint64_t kMinFreeSpace = 1024000;
inline constexpr size_t kArchivesKept = 11;

struct log_place {
  std::string folder;  // ends in "/"
  std::string file;    // folder + base + ".log"
};

class log_storage {
 public:
  struct settings {
    std::string program_base;
    std::string product_version;
    std::string fixed_folder;  // empty: worked out from the state folder each time
    bool archive_usable = true;
    std::function<std::optional<uint64_t>(const std::string&)> free_space;
  };

  explicit log_storage(settings s) : settings_(std::move(s)) {}

  // Works out the folder and creates it; on failure shows "Cant't log to
  // path " + folder and answers nothing.
  std::optional<log_place> place() const;
  // Without creating anything.
  log_place expected_place() const;

  // True when the file's first line is exactly the header.
  static bool header_matches(const std::string& file);
  // Log file into a new zip archive (see the candidate names); answers the
  // archive's name.
  std::string archive(const log_place& at) const;
  // Old file to the trash, new file with the header line.
  bool reset(const log_place& at) const;
  // Files beyond the newest eleven that are zip archives go to the trash.
  void prune(const log_place& at) const;
  // Free bytes on the file system of the folder; 0 when unknown.
  uint64_t free_space(const log_place& at) const;

 private:
  settings settings_;
};

// Size of a file, nothing when missing.
std::optional<uint64_t> file_size(const std::string& path);

}  // namespace support
