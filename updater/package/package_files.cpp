// Reading the readme, removing the unpacked files.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>

#include "updater/package/package.h"
#include "updater/text/text_encoding.h"

namespace package {

// Only ASCII a to z change, whatever the locale, so the bytes of a UTF-8 name pass through
// untouched.
std::string UpperPath(std::string path) {
  for (char& c : path)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return path;
}

// A file that cannot be opened gives an empty text, with no error reported.
std::string ReadmeText(const std::string& path) {
  if (path.empty()) return {};
  std::string text;
  std::ifstream in(path, std::ios::binary);
  std::array<char, 64 * 1024> chunk;
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) text.append(chunk.data(), static_cast<size_t>(in.gcount()));
  return text_encoding::TextForDisplay(text);
}

void DeleteUnpacked(const std::vector<std::string>& files) {
  for (const std::string& f : files) ::unlink(f.c_str());
}

void RemoveUnpackFolder(const std::string& dir) {
  std::error_code ec;
  // Folders are collected first, as removing them during the walk would disturb the iterator. The
  // walk lists a parent before its children, so the reverse order empties a/b before a. A file
  // left in a/b keeps a/b, a and `dir` in place.
  std::vector<std::filesystem::path> folders;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path());
  // Deepest first; remove() leaves a folder that is not empty.
  for (auto f = folders.rbegin(); f != folders.rend(); ++f) std::filesystem::remove(*f, ec);
  std::filesystem::remove(dir, ec);
}

}  // namespace package
