/*
 * Turns the tag into a name mkdtemp accepts, keeps the path it makes, and uses that path for the
 * writes and for the removal in the destructor.
 */
#include "platform/temp_dir.h"

#include <stdlib.h>

#include <cctype>
#include <fstream>
#include <stdexcept>

namespace plat::testing {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view tag) {
  std::string name(tag);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
  std::string pattern = (fs::temp_directory_path() / (name + ".XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so afterwards pattern holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error_code a failed removal cannot throw out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, std::string_view bytes) const {
  const fs::path file = path_ / name;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file.string();
}

}  // namespace plat::testing
