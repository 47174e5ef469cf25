/*
 * Loads the version values of a program file and derives numbers from them. read fetches the
 * version section, decodes it and stores one value per entry of kKeys, in that order. The numeric
 * fields are parsed from the stored file version on each call, so they follow whatever file was
 * read last.
 */
#include "support/tools/version_info.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>

#include "support/tools/conversions.h"
#include "support/tools/param_list.h"
#include "support/tools/version_resource.h"

namespace support {

namespace {

// The order is the index used by value and key_name; "FileVersion" must stay at index 2, where
// version_field reads it.
constexpr std::array<const char*, TVersionInfo::kKeyCount> kKeys = {
    "CompanyName",    "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
    "LegalTradeMarks", "OriginalFilename", "ProductName", "ProductVersion", "Comments",
    "Notes",          "SerialNumber",    "Author"};

}  // namespace

std::string own_program_file() {
  std::array<char, 4096> buffer{};
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  // readlink writes no terminating NUL, so the length must come from its result; a failure gives
  // an empty path.
  return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

// Virtual dispatch is not yet active for derived classes here, so this always runs the read of
// this class.
TVersionInfo::TVersionInfo() : file_name_(own_program_file()) { read(); }

TVersionInfo& TVersionInfo::Instance() {
  static TVersionInfo instance;
  return instance;
}

void TVersionInfo::set_file_name(const std::string& file_name) {
  // read appends, so old values must go first or they would keep the low indexes.
  values_.clear();
  if (file_name.empty()) {
    has_version_ = false;
    return;
  }
  file_name_ = file_name;
  read();
}

void TVersionInfo::read() {
  has_version_ = false;
  const auto section = read_elf_section(file_name_, kVersionSection);
  if (!section || section->empty()) return;
  // A non-empty section counts even if its record does not decode; all values are then empty
  // strings.
  has_version_ = true;
  const auto record = decode_version_record(*section);
  for (const char* key : kKeys) {
    std::optional<std::string> text;
    if (record) text = record->find(kStringTable, key);
    values_.push_back(text.value_or(std::string()));
  }
}

std::string TVersionInfo::value(int index) const {
  if (index < 0 || index >= value_count()) return {};
  return values_[static_cast<size_t>(index)];
}

std::string TVersionInfo::key_name(int index) {
  if (index < 0 || index >= kKeyCount) return {};
  return kKeys[static_cast<size_t>(index)];
}

uint8_t TVersionInfo::version_field(int n) const {
  if (values_.size() < 3) return 0;
  TParam_iterator fields(values_[2], ".");
  std::string field;
  // Steps to the n-th field: for "4.12", n = 2 yields "12" and n = 3 runs out and gives 0.
  for (int i = 0; i < n; ++i) {
    if (!fields.has_more()) return 0;
    field = fields.next();
  }
  // Larger numbers wrap: 300 becomes 44.
  return static_cast<uint8_t>(static_cast<uint32_t>(str_to_int(field)) & 0xFF);
}

std::string TVersionInfo::version_text(bool with_build) const {
  if (with_build) return format_text("%d.%d.%d.%d", major(), minor(), release(), build());
  return format_text("%d.%d.%d", major(), minor(), release());
}

std::time_t TVersionInfo::file_date() {
  struct stat info {};
  if (::stat(own_program_file().c_str(), &info) != 0) return std::time(nullptr);
  // Clearing the lowest bit rounds down to an even second, so 1001 becomes 1000.
  return info.st_mtime & ~static_cast<std::time_t>(1);
}

}  // namespace support
