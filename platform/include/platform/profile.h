#pragma once
// Profile (ini) files with private-profile semantics: section and key names
// match without regard to case or surrounding blanks, the first occurrence
// wins, a missing or unreadable file reads as all keys absent, and writing
// one key keeps the rest of the file as it was.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/export.h"

namespace plat {

// A parsed ini text, for code that reads many keys of one file.
class PLAT_API ProfileText {
 public:
  ProfileText() = default;
  static ProfileText Parse(std::string_view text);
  static ProfileText Load(const std::string& path);  // empty when unreadable

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  std::vector<std::string> Keys(std::string_view section) const;  // first occurrences, in file order
  bool HasSection(std::string_view section) const;

 private:
  struct Entry {
    std::string section, key, value;
  };
  std::vector<Entry> entries_;
  std::vector<std::string> sections_;
};

// Value of a key, cut to at most `max_chars` characters; `def` when absent.
PLAT_API std::string GetProfileString(const std::string& file, std::string_view section, std::string_view key,
                                      std::string_view def, size_t max_chars);
// Integer: decimal, or hexadecimal with the prefix "0x"; leading digits count,
// trailing junk is ignored; `def` when the key is absent.
PLAT_API int32_t GetProfileInt(const std::string& file, std::string_view section, std::string_view key, int32_t def);
PLAT_API int32_t ParseProfileInt(std::string_view text);
// Writes one key, creating the file or section when needed.
PLAT_API bool WriteProfileString(const std::string& file, std::string_view section, std::string_view key,
                                 std::string_view value);

// Path from an ini value: "\" becomes "/".
PLAT_API std::string NativePath(std::string_view path);

}  // namespace plat
