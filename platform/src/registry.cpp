// Per-user registry values kept as ini files that mirror the key path.
#include "platform/registry.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/paths.h"
#include "platform/profile.h"

namespace plat {
namespace {

constexpr char kSection[] = "Values";
constexpr size_t kMaxValueChars = 4096;

// Creates every missing folder of `dir` (which ends in "/").
bool MakeDirs(const std::string& dir) {
  // Starting at 1 skips the leading slash of an absolute path, which would give an empty folder
  // name. "/a/b/" makes "/a", then "/a/b"; text after the last slash would not be created, hence
  // the required ending.
  for (size_t pos = 1; pos < dir.size(); ++pos) {
    if (dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

// Splits at either kind of slash, drops empty and "." components and joins the rest with "/", so
// "A\\B//C" ends in "firmlift/registry/A/B/C.ini". An empty result means the path was refused, for
// holding ".." or no usable component; the read functions turn that into nullopt and the write
// functions into false.
std::string RegistryKeyFile(const std::string& key_path) {
  // Key names are code constants; still, no component may climb out of the tree.
  std::string rel;
  size_t start = 0;
  // After the last component, start becomes size + 1, which ends the loop; an empty path takes one
  // pass and adds nothing.
  while (start <= key_path.size()) {
    size_t end = key_path.find_first_of("\\/", start);
    if (end == std::string::npos) end = key_path.size();
    std::string part = key_path.substr(start, end - start);
    if (part == "..") return "";
    if (!part.empty() && part != ".") rel += (rel.empty() ? "" : "/") + part;
    start = end + 1;
  }
  if (rel.empty()) return "";
  return ConfigDir() + "firmlift/registry/" + rel + ".ini";
}

std::optional<std::string> RegistryReadString(const std::string& key_path, const std::string& value_name) {
  std::string file = RegistryKeyFile(key_path);
  if (file.empty()) return std::nullopt;
  std::optional<std::string> v = ProfileText::Load(file).Get(kSection, value_name);
  if (v && v->size() > kMaxValueChars) v->resize(kMaxValueChars);
  return v;
}

std::optional<uint32_t> RegistryReadDword(const std::string& key_path, const std::string& value_name) {
  std::optional<std::string> v = RegistryReadString(key_path, value_name);
  // An empty value counts as missing, not as 0.
  if (!v || v->empty()) return std::nullopt;
  return static_cast<uint32_t>(ParseProfileInt(*v));
}

bool RegistryWriteString(const std::string& key_path, const std::string& value_name, const std::string& value) {
  std::string file = RegistryKeyFile(key_path);
  if (file.empty()) return false;
  std::string dir = file.substr(0, file.find_last_of('/') + 1);
  return MakeDirs(dir) && WriteProfileString(file, kSection, value_name, value);
}

bool RegistryWriteDword(const std::string& key_path, const std::string& value_name, uint32_t value) {
  return RegistryWriteString(key_path, value_name, std::to_string(value));
}

}  // namespace plat
