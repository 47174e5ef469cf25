#pragma once
// The optional resource library beside the program ("Firmlift_res.so"): the
// about box's texts 1 and 2 come from its export "ResourceText" when present.
#include <array>
#include <string>

namespace updater {

// What the export looks like: text `id` as a zero-terminated string, or null
// when the library has no such text. UTF-8, or Windows-1252 like every other
// text of the updater.
using ResourceTextFn = const char* (*)(int id);

// Texts 1 and 2 for display (UTF-8); empty when the library or the text is
// missing.
using ResourceTexts = std::array<std::string, 2>;

class ResourceLibrary {
 public:
  // A text is cut after this many characters.
  static constexpr size_t kMaxTextChars = 255;

  // Loads `<program dir>/<base>_res.so` if that file exists.
  ResourceLibrary(const std::string& program_dir, const std::string& base_name);
  ~ResourceLibrary();
  ResourceLibrary(const ResourceLibrary&) = delete;
  ResourceLibrary& operator=(const ResourceLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  // Text 1 or 2; "" without the library or the text.
  const std::string& text(int id) const { return texts_[id == 1 ? 0 : 1]; }
  const ResourceTexts& texts() const { return texts_; }

 private:
  void* handle_ = nullptr;
  ResourceTexts texts_;
};

}  // namespace updater
