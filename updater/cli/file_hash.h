#pragma once
// The SHA-256 of a file, as 64 lower-case hex digits; it names exactly which
// image a unit got.
#include <optional>
#include <string>

namespace cli {

std::optional<std::string> FileSha256(const std::string& path);

}  // namespace cli
