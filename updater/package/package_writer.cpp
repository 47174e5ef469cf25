#include "updater/package/package_writer.h"

#include <zip.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "updater/package/image_version.h"
#include "updater/package/package.h"

namespace package {
namespace {

std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string TodayUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Midnight UTC of the release date: the entries' time, so that the same
// input makes the same archive.
// Every entry is dated the release day at midnight, written as the archive's
// own DOS date and time: the same bytes in any time zone, so a package made
// twice from the same input is the same file.
uint16_t EntryDosDate(const std::string& date) {
  const int year = std::stoi(date.substr(0, 4));
  const int month = std::stoi(date.substr(5, 2));
  const int day = std::stoi(date.substr(8, 2));
  if (year < 1980 || year > 2107) return (1 << 5) | 1;  // 1980-01-01, the format's first day
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  std::vector<char> chunk(64 * 1024);
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
    data.append(chunk.data(), static_cast<size_t>(in.gcount()));
  if (in.bad()) return std::nullopt;
  return data;
}

// The first field holding a line break or another control character: such a
// field would change the manifest's lines, not just its value.
std::string ControlCharacterField(const Manifest& m) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"device name", &m.device},       {"version", &m.version},        {"release date", &m.release_date},
      {"image's name", &m.image.name}, {"readme's name", &m.readme.name}};
  for (const auto& [what, value] : fields)
    for (char c : *value)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return what;
  return "";
}

}  // namespace

bool WritePackage(const std::string& out, const PackInput& in, std::string* error, Manifest* manifest) {
  if (!CryptoReady()) {
    *error = "the signature library cannot start";
    return false;
  }
  Manifest m;
  m.device = in.device;
  m.memory_variant = in.memory_variant;
  m.version = in.version;
  m.release_date = in.release_date.empty() ? TodayUtc() : in.release_date;
  m.image.name = BaseName(in.image_file);
  m.readme.name = BaseName(in.readme_file);
  if (const std::string field = ControlCharacterField(m); !field.empty()) {
    *error = "the " + field + " holds a line break or another control character";
    return false;
  }
  if (UpperPath(m.image.name).find("_1MB") == std::string::npos) {
    *error = "the image's name must hold _1MB (that is how Firmlift finds it): " + m.image.name;
    return false;
  }
  if (UpperPath(m.readme.name).find(".TXT") == std::string::npos) {
    *error = "the readme's name must hold .txt: " + m.readme.name;
    return false;
  }
  const auto image = ReadFile(in.image_file);
  const auto readme = ReadFile(in.readme_file);
  if (!image || !readme) {
    *error = "cannot read " + (image ? in.readme_file : in.image_file);
    return false;
  }
  // A package says what the device will run: the image's own record.
  std::string read_error;
  const auto version = ReadImageVersion(in.image_file, &read_error);
  const std::string mismatch = version ? ManifestVersionMismatch(m.version, *version) : read_error;
  if (!mismatch.empty()) {
    *error = "the package would be refused: " + mismatch;
    return false;
  }
  m.image.sha256 = Sha256Hex(*image);
  m.readme.sha256 = Sha256Hex(*readme);
  const std::string manifest_text = FormatManifest(m);
  // What the reader would refuse is not written.
  if (!ParseManifest(manifest_text, error)) return false;
  std::vector<std::pair<std::string, const std::string*>> entries = {
      {m.image.name, &*image}, {m.readme.name, &*readme}, {kManifestEntry, &manifest_text}};
  std::string signature;
  if (in.key != nullptr) {
    signature = SignManifest(manifest_text, *in.key);
    entries.emplace_back(kSignatureEntry, &signature);
  }

  int code = 0;
  zip_t* zip = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (zip == nullptr) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    *error = "cannot create " + out + ": " + zip_error_strerror(&e);
    zip_error_fini(&e);
    return false;
  }
  const uint16_t dos_date = EntryDosDate(m.release_date);
  for (const auto& [name, data] : entries) {
    zip_source_t* source = zip_source_buffer(zip, data->data(), data->size(), 0);
    const zip_int64_t index = source ? zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (source) zip_source_free(source);
      *error = "cannot add " + name + ": " + zip_strerror(zip);
      zip_discard(zip);
      return false;
    }
    zip_file_set_dostime(zip, static_cast<zip_uint64_t>(index), 0, dos_date, 0);
  }
  // The archive is written to a temporary file and renamed at the close.
  if (zip_close(zip) != 0) {
    *error = "cannot write " + out + ": " + zip_strerror(zip);
    zip_discard(zip);
    return false;
  }
  if (manifest) *manifest = m;
  return true;
}

}  // namespace package
