#pragma once
// Whole-file reads for the small text files of the library.
#include <optional>
#include <string>

namespace support {

// The file's bytes; nothing when it cannot be opened or read.
std::optional<std::string> read_file_text(const std::string& path);

}  // namespace support
