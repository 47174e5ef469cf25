#pragma once
// The optional resource library beside the program ("Firmlift_res.so"): the
// about box's texts 1 and 2 come from its export "ResourceText" when present.
#include <string>

namespace updater {

class ResourceLibrary {
 public:
  // Loads `<program dir>/<base>_res.so` if that file exists.
  ResourceLibrary(const std::string& program_dir, const std::string& base_name);
  ~ResourceLibrary();
  ResourceLibrary(const ResourceLibrary&) = delete;
  ResourceLibrary& operator=(const ResourceLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  // Text 1 or 2 (at most 255 characters); "" without the library.
  const std::string& text(int id) const { return id == 1 ? text1_ : text2_; }

 private:
  void* handle_ = nullptr;
  std::string text1_, text2_;
};

}  // namespace updater
