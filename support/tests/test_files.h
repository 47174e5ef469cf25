#pragma once
// Temporary folders and file helpers for the support tests.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/tools/file_text.h"

namespace support_test {

// A fresh folder under the test's temporary root, ending in "/".
inline std::string MakeTempDir(const std::string& tag) {
  const char* root = std::getenv("TMPDIR");
  std::string pattern = std::string(root && *root ? root : "/tmp") + "/support_" + tag + "_XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const char* made = mkdtemp(buffer.data());
  return made ? std::string(made) + "/" : std::string();
}

inline std::string ReadText(const std::string& path) { return support::read_file_text(path).value_or(""); }

// Lines of a text ending in CR LF.
inline std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

}  // namespace support_test
