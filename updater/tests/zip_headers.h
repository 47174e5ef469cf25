#pragma once
// Damaging a zip archive on purpose: one 32-bit field of an entry's local
// and central headers, for sizes and CRCs that lie.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace ziptest {

// Sets the field at `local_field` of the entry's local header and at
// `central_field` of its central header (offsets from each signature).
inline void PatchEntryField(const std::filesystem::path& zip, const std::string& name, size_t local_field,
                            size_t central_field, uint32_t value) {
  std::string bytes(static_cast<size_t>(std::filesystem::file_size(zip)), '\0');
  std::ifstream(zip, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const auto patch = [&](const std::string& sig, size_t header, size_t field) {
    for (size_t at = bytes.find(sig); at != std::string::npos; at = bytes.find(sig, at + 1)) {
      if (bytes.compare(at + header, name.size(), name) != 0) continue;
      for (int k = 0; k < 4; ++k) bytes[at + field + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
    }
  };
  patch(std::string("PK\x03\x04", 4), 30, local_field);
  patch(std::string("PK\x01\x02", 4), 46, central_field);
  std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
}

// The uncompressed size, and the CRC-32.
inline void PatchDeclaredSize(const std::filesystem::path& zip, const std::string& name, uint32_t size) {
  PatchEntryField(zip, name, 22, 24, size);
}
inline void PatchCrc(const std::filesystem::path& zip, const std::string& name, uint32_t crc) {
  PatchEntryField(zip, name, 14, 16, crc);
}

}  // namespace ziptest
