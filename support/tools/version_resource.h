#pragma once
// The version record of a program file: string tables per language/code page
// (e.g. "040704E4"), stored in the ELF section ".fl_version" at build time
// (cmake/EmbedVersion.cmake). Layout: "FLVERSION1\0", then per table its id,
// NUL, key/value pairs each NUL-terminated, and an empty key; an empty table
// id ends the record.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

inline constexpr const char* kVersionSection = ".fl_version";

struct version_table {
  std::string id;
  std::vector<std::pair<std::string, std::string>> values;
};

struct version_record {
  std::vector<version_table> tables;
  // The value of `key` in table `id`, or nothing.
  std::optional<std::string> find(const std::string& id, const std::string& key) const;
};

std::string encode_version_record(const version_record& record);
// Nothing when the data is not a complete record.
std::optional<version_record> decode_version_record(std::string_view data);

// The bytes of a named section of an ELF file (32/64-bit, either byte order);
// nothing when the file or the section is missing or the file is malformed.
std::optional<std::string> read_elf_section(const std::string& path, const std::string& section);
// The same over an image in memory.
std::optional<std::string> elf_section_from_image(std::string_view image, const std::string& section);

}  // namespace support
