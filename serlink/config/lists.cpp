/*
 * Parses ini texts into bounded lists and numbers without reporting errors: odd input gives a
 * shorter list, a cut entry or a limited value.
 */
#include "serlink/config/lists.h"

#include <limits>

namespace serlink::config {

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> list;
  std::string entry;
  auto flush = [&] {
    // In "COM1, COM2" the comma stores COM1 and the blank then finds an empty entry, which is
    // skipped.
    if (!entry.empty() && list.size() < kMaxEntries) list.push_back(entry.substr(0, kMaxEntryChars));
    entry.clear();
  };
  for (char c : text) {
    if (c == ',' || c == ' ')
      flush();
    else
      entry.push_back(c);
  }
  flush();
  return list;
}

uint32_t DecimalValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    // Checked after each digit, so value fits 32 bits before the next multiplication and the
    // 64-bit sum cannot wrap.
    if (value > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(value);
}

}  // namespace serlink::config
