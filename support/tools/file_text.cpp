/*
 * Reads in chunks until nothing more comes, without asking for the size, so procfs files that
 * report zero length work; a read error discards everything.
 */
#include "support/tools/file_text.h"

#include <cstdio>

namespace support {

std::optional<std::string> read_file_text(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::nullopt;
  std::string text;
  char buffer[8192];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return text;
}

}  // namespace support
