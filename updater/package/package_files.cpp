// Choosing among the unpacked files, reading the readme, removing the files.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>

#include "updater/package/package.h"
#include "updater/text/text_encoding.h"

namespace package {

namespace {

// The last file whose upper-cased path contains `marker`; nullptr if none.
const std::string* LastWith(const std::vector<std::string>& files, const std::string& marker) {
  const std::string* found = nullptr;
  for (const std::string& f : files) {
    if (UpperPath(f).find(marker) != std::string::npos) found = &f;
  }
  return found;
}

}  // namespace

std::string UpperPath(std::string path) {
  for (char& c : path)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return path;
}

std::string SelectImage(const std::vector<std::string>& files, const std::string& current) {
  const std::string* image = LastWith(files, "_1MB");
  return image ? *image : current;
}

std::string ReadmePath(const std::vector<std::string>& files) {
  const std::string* readme = LastWith(files, ".TXT");
  return readme ? *readme : std::string();
}

std::string ReadmeText(const std::vector<std::string>& files) {
  const std::string* readme = LastWith(files, ".TXT");
  if (!readme) return {};
  std::string text;
  std::ifstream in(*readme, std::ios::binary);
  std::array<char, 64 * 1024> chunk;
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) text.append(chunk.data(), static_cast<size_t>(in.gcount()));
  return text_encoding::TextForDisplay(text);
}

void DeleteUnpacked(const std::vector<std::string>& files) {
  for (const std::string& f : files) ::unlink(f.c_str());
}

void RemoveUnpackFolder(const std::string& dir) {
  std::error_code ec;
  std::vector<std::filesystem::path> folders;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path());
  // Deepest first; remove() leaves a folder that is not empty.
  for (auto f = folders.rbegin(); f != folders.rend(); ++f) std::filesystem::remove(*f, ec);
  std::filesystem::remove(dir, ec);
}

}  // namespace package
