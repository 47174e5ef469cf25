/*
 * Turns the text of a package manifest into a checked Manifest and writes one back as text.
 * ParseManifest bounds the size, has ParseStrictIni split the text, fetches the fields through
 * Field and Sha256Field, and then applies the rules for single values. The first failure sets the
 * error and ends the parse, so a Manifest comes back only after the last check has passed. The
 * device name is not compared with an expected one here; CheckPackage does that.
 */
#include "updater/package/manifest.h"

#include <string>

#include "updater/package/strict_ini.h"

namespace package {
namespace {

constexpr const char* kSection = "Package";
constexpr size_t kMaxField = 128;

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
         c == '_' || c == '+';
}

// Printable ASCII only: the fields are shown and compared, never interpreted.
bool Printable(const std::string& s) {
  // Works whether char is signed or not: a byte above 0x7F is either negative, and so below 0x20,
  // or greater than 0x7E.
  for (char c : s)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

// Fetches one required value. A missing key and an empty value give the same error, so callers can
// rely on a non-empty string of at most 128 printable characters.
std::optional<std::string> Field(const StrictIni& ini, const char* key, std::string* error) {
  const IniEntry* e = ini.Find(kSection, key);
  auto v = e ? std::optional<std::string>(e->value) : std::nullopt;
  if (!v || v->empty()) {
    *error = std::string("the manifest has no ") + key;
    return std::nullopt;
  }
  if (v->size() > kMaxField || !Printable(*v)) {
    *error = std::string("the manifest's ") + key + " is not a short line of plain text";
    return std::nullopt;
  }
  return v;
}

// Hashes are later compared as plain strings, so upper-case digits are turned to lower case here.
// A manifest may write "AB12..." and still match.
std::optional<std::string> Sha256Field(const StrictIni& ini, const char* key, std::string* error) {
  auto v = Field(ini, key, error);
  if (!v) return std::nullopt;
  bool ok = v->size() == 64;
  for (char& c : *v) {
    ok = ok && IsHex(c);
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!ok) {
    *error = std::string("the manifest's ") + key + " is not a SHA-256 (64 hex digits)";
    return std::nullopt;
  }
  return v;
}

// Checks the shape first, then the calendar. 2024-02-29 passes because 28 + 1 = 29 in a leap year;
// 2023-02-29 fails, and so does 1900-02-29, as 1900 divides by 100 but not by 400.
bool DateShape(const std::string& d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (!IsDigit(d[i])) return false;
  // The loop above has proved these four characters to be digits, so stoi cannot throw.
  const int year = std::stoi(d.substr(0, 4));
  const int month = (d[5] - '0') * 10 + (d[6] - '0');
  const int day = (d[8] - '0') * 10 + (d[9] - '0');
  // The month must be in range before it indexes kDays.
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

bool IsMetadataEntry(std::string_view entry_name) {
  return entry_name == kManifestEntry || entry_name == kSignatureEntry;
}

std::optional<Manifest> ParseManifest(std::string_view text, std::string* error) {
  if (text.size() > kMaxManifestBytes) {
    *error = "the manifest is larger than " + std::to_string(kMaxManifestBytes) + " bytes";
    return std::nullopt;
  }
  std::string ini_error;
  const auto parsed = ParseStrictIni(text, &ini_error);
  if (!parsed) {
    *error = "the manifest's " + ini_error;
    return std::nullopt;
  }
  const StrictIni& ini = *parsed;
  if (!ini.HasSection(kSection)) {
    *error = std::string("the manifest has no [") + kSection + "] section";
    return std::nullopt;
  }
  // The fields are fetched in a fixed order, so a manifest with several faults reports the
  // earliest in this order, not in the order of its lines.
  auto device = Field(ini, "Device", error);
  if (!device) return std::nullopt;
  auto variant = Field(ini, "MemoryVariant", error);
  if (!variant) return std::nullopt;
  auto version = Field(ini, "Version", error);
  if (!version) return std::nullopt;
  auto date = Field(ini, "ReleaseDate", error);
  if (!date) return std::nullopt;
  auto image = Field(ini, "Image", error);
  if (!image) return std::nullopt;
  auto image_sha = Sha256Field(ini, "ImageSHA256", error);
  if (!image_sha) return std::nullopt;
  auto readme = Field(ini, "Readme", error);
  if (!readme) return std::nullopt;
  auto readme_sha = Sha256Field(ini, "ReadmeSHA256", error);
  if (!readme_sha) return std::nullopt;
  // Compared as text, so "01" is refused too. The assignment to memory_variant below relies on
  // this and treats whatever is not "1" as 0.
  if (*variant != "0" && *variant != "1") {
    *error = "the manifest's MemoryVariant is neither 0 nor 1";
    return std::nullopt;
  }
  // Tighter than Field: a version may have 32 characters, not 128, and no spaces.
  bool version_ok = version->size() <= 32;
  for (char c : *version) version_ok = version_ok && IsNameChar(c);
  if (!version_ok) {
    *error = "the manifest's Version is not up to 32 letters, digits and . - _ +";
    return std::nullopt;
  }
  if (!DateShape(*date)) {
    *error = "the manifest's ReleaseDate is not a date (YYYY-MM-DD)";
    return std::nullopt;
  }
  // The metadata entries stay in the archive, so neither can serve as image or readme. One name
  // for both files would give a single entry two hashes.
  if (IsMetadataEntry(*image) || IsMetadataEntry(*readme) || *image == *readme) {
    *error = "the manifest names the same entry twice";
    return std::nullopt;
  }
  Manifest m;
  m.device = *device;
  m.memory_variant = *variant == "1" ? 1 : 0;
  m.version = *version;
  m.release_date = *date;
  m.image = {*image, *image_sha};
  m.readme = {*readme, *readme_sha};
  return m;
}

// Writes the values as they are, without checks, so they must already meet the rules of
// ParseManifest to be read back. A signature covers the exact bytes, the comment line and the key
// order included: changing this layout yields text that an earlier signature does not match.
std::string FormatManifest(const Manifest& m) {
  std::string t = "; Firmware package manifest: what the package holds and the SHA-256 of each file.\n";
  t += std::string("[") + kSection + "]\n";
  t += "Device=" + m.device + "\n";
  t += "MemoryVariant=" + std::to_string(m.memory_variant) + "\n";
  t += "Version=" + m.version + "\n";
  t += "ReleaseDate=" + m.release_date + "\n";
  t += "Image=" + m.image.name + "\n";
  t += "ImageSHA256=" + m.image.sha256 + "\n";
  t += "Readme=" + m.readme.name + "\n";
  t += "ReadmeSHA256=" + m.readme.sha256 + "\n";
  return t;
}

std::string ManifestSummary(const Manifest& m) {
  return m.device + " " + m.version + " (" + (m.memory_variant == 1 ? "1 MB" : "memory variant 0") + ", " +
         m.release_date + ")";
}

}  // namespace package
