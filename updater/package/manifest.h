#pragma once
// The manifest of a firmware package: a small ini entry beside the image and
// the readme that says what the package holds and for which device, with the
// SHA-256 of both files. A signature entry may sign its exact bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace package {

// Entry names inside the archive; neither is unpacked.
inline constexpr const char* kManifestEntry = "manifest.ini";
inline constexpr const char* kSignatureEntry = "manifest.sig";
// The device this updater flashes.
inline constexpr const char* kDeviceName = "Kervo";
// Larger manifest or signature entries are refused unread.
inline constexpr size_t kMaxManifestBytes = 4096;

struct ManifestFile {
  std::string name;    // entry name in the archive, as stored
  std::string sha256;  // 64 lower-case hex digits
};

struct Manifest {
  std::string device;      // "Kervo"
  int memory_variant = 1;  // 1: the 1 MB device, 0: the other (as on the command line)
  std::string version;     // e.g. "2.14.0"
  std::string release_date;  // YYYY-MM-DD
  ManifestFile image, readme;
};

// True for the manifest and signature entries (which are never unpacked).
bool IsMetadataEntry(std::string_view entry_name);

// Parses a manifest; nothing with `error` naming the first fault. Every field
// is checked: length, characters, the date's shape, the hashes' 64 digits.
std::optional<Manifest> ParseManifest(std::string_view text, std::string* error);
// The manifest's text; ParseManifest reads it back unchanged.
std::string FormatManifest(const Manifest& m);

// "Kervo 2.14.0 (1 MB, 2026-01-01)" for the wizard and `info`.
std::string ManifestSummary(const Manifest& m);

}  // namespace package
