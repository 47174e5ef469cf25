/*
 * Takes two texts from an optional shared library at construction and keeps copies; a missing
 * file, failed load or absent export leaves both empty and is no error.
 */
#include "updater/app/resource_library.h"

#include <sys/stat.h>

#include <cstring>

#include "platform/library.h"

namespace updater {

ResourceLibrary::ResourceLibrary(const std::string& program_dir, const std::string& base_name) {
  const std::string path = program_dir + base_name + "_res.so";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  handle_ = plat::LoadLibraryFile(path);
  if (handle_ == nullptr) return;
  using TextFn = const char* (*)(int);
  auto fn = reinterpret_cast<TextFn>(plat::GetExport(handle_, "ResourceText"));
  if (fn == nullptr) return;
  for (int id : {1, 2}) {
    const char* t = fn(id);
    std::string& out = id == 1 ? text1_ : text2_;
    // A longer text is cut: of 300 bytes the first 255 are kept.
    if (t != nullptr) out.assign(t, strnlen(t, 255));
  }
}

ResourceLibrary::~ResourceLibrary() {
  if (handle_ != nullptr) plat::FreeLibraryFile(handle_);
}

}  // namespace updater
