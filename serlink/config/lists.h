#pragma once
// The port and rate lists of the protocol section, and decimal key values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace serlink::config {

// List storage limits. Longer entries are cut to their first 9 characters and
// entries after the 254th are dropped, so no list text can overrun them.
constexpr size_t kMaxEntryChars = 9;
constexpr size_t kMaxEntries = 254;

// Splits at blanks and commas; blanks inside an entry go, empty entries are skipped.
std::vector<std::string> SplitList(std::string_view text);

// Leading decimal digits (after blanks) as a number; 0 without digits,
// saturating at the largest value.
uint32_t DecimalValue(std::string_view text);

}  // namespace serlink::config
