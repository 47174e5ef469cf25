/*
 * Parses ini text line by line into sections and entries, and gives up at the first line it cannot
 * accept, so a caller gets a complete result or none. Lookups and the duplicate checks share
 * SameName, so two spellings that would find the same entry cannot both be present.
 */
#include "updater/package/strict_ini.h"

namespace package {
namespace {

// ASCII only and independent of the locale, so a comparison gives the same answer on every
// machine.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool StrictIni::HasSection(std::string_view section) const {
  for (const std::string& s : sections)
    if (SameName(s, section)) return true;
  return false;
}

// The pointer leads into `entries` and is good only until that vector changes.
const IniEntry* StrictIni::Find(std::string_view section, std::string_view key) const {
  for (const IniEntry& e : entries)
    if (SameName(e.section, section) && SameName(e.key, key)) return &e;
  return nullptr;
}

std::optional<StrictIni> ParseStrictIni(std::string_view text, std::string* error) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  StrictIni ini;
  int number = 0;
  // `number` is captured by reference, so the message names the line being read at the time of the
  // failure.
  const auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(number) + ": " + why;
    return std::nullopt;
  };
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line feed takes all that remains, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    // The cast matters where char is signed: bytes of UTF-8 text would otherwise be negative and
    // count as control characters.
    for (char c : line)
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return fail("holds a control character");
    if (line.front() == '[') {
      // A lone "[" does not end in ']', so size() - 2 is never computed for one character. "[]"
      // gives an empty name and is refused below.
      const std::string_view name = line.back() == ']' ? Trim(line.substr(1, line.size() - 2)) : std::string_view{};
      if (name.empty()) return fail("is not a section heading [NAME]");
      if (ini.HasSection(name)) return fail("repeats the section [" + std::string(name) + "]");
      ini.sections.emplace_back(name);
      ini.section_lines.push_back(number);
      continue;
    }
    // The first '=' splits the line: "A=b=c" has the value "b=c", and "A=" has an empty one.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || Trim(line.substr(0, eq)).empty())
      return fail("is neither a comment, a [section] nor KEY=VALUE");
    if (ini.sections.empty()) return fail("has a key before the first [section]");
    IniEntry e{ini.sections.back(), std::string(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1))),
               number};
    if (ini.Find(e.section, e.key)) return fail("repeats the key " + e.key + " of [" + e.section + "]");
    ini.entries.push_back(std::move(e));
  }
  return ini;
}

}  // namespace package
