#include "updater/console/resource_library.h"

#include <sys/stat.h>

#include <cstring>

#include "updater/text/text_encoding.h"
#include "platform/library.h"

namespace updater {
namespace {

// Far beyond any text meant for the box; bounds the scan of a text whose
// terminator is missing.
constexpr size_t kMaxScanBytes = 64 * 1024;

// The first `max_chars` characters of UTF-8 `text`.
std::string FirstChars(const std::string& text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool starts_char = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_char && chars++ == max_chars) return text.substr(0, i);
  }
  return text;
}

}  // namespace

ResourceLibrary::ResourceLibrary(const std::string& program_dir, const std::string& base_name) {
  const std::string path = program_dir + base_name + "_res.so";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  handle_ = plat::LoadLibraryFile(path);
  if (handle_ == nullptr) return;
  auto fn = reinterpret_cast<ResourceTextFn>(plat::GetExport(handle_, "ResourceText"));
  if (fn == nullptr) return;
  for (int id : {1, 2}) {
    const char* t = fn(id);
    if (t == nullptr) continue;
    texts_[id == 1 ? 0 : 1] =
        FirstChars(text_encoding::TextForDisplay(std::string_view(t, strnlen(t, kMaxScanBytes))), kMaxTextChars);
  }
}

ResourceLibrary::~ResourceLibrary() {
  if (handle_ != nullptr) plat::FreeLibraryFile(handle_);
}

}  // namespace updater
