#pragma once
// A strict reader for the small ini texts whose meaning is a matter of trust
// (the manifest, the machine's package policy): every line is a comment, a
// section or a key, no section or key appears twice, and the line of each
// entry is kept for messages. Names compare without regard to case.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace package {

struct IniEntry {
  std::string section, key, value;  // value with surrounding blanks removed
  int line = 0;                     // from 1
};

struct StrictIni {
  std::vector<std::string> sections;  // in file order
  std::vector<int> section_lines;     // the line of each
  std::vector<IniEntry> entries;      // in file order

  bool HasSection(std::string_view section) const;
  const IniEntry* Find(std::string_view section, std::string_view key) const;
};

// Comments start with ';' or '#'; a UTF-8 byte order mark at the start and
// CR before LF are allowed. Nothing, with `error` naming the line, for any
// other line, a key outside a section, or a repeated section or key.
std::optional<StrictIni> ParseStrictIni(std::string_view text, std::string* error);

bool SameName(std::string_view a, std::string_view b);

}  // namespace package
