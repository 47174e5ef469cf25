/*
 * Compares, trims, parses and formats short texts for the rest of the library. The readers are
 * strict: they convert the whole text or throw e_convert_error quoting the input or naming the
 * flag reader. The flag reader builds on the trimming, upper-casing and integer functions, and
 * turns an integer failure into its own error.
 */
#include "support/tools/conversions.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace support {

bool same_text(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast keeps bytes above 127 from reaching toupper as negative values, for which its
    // behaviour is undefined.
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string upper_text(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Cuts control characters as well as blanks, since they all compare at or below a space. The
// unsigned comparison keeps UTF-8 bytes, which would be negative as signed char.
std::string trim_text(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

// Skips leading spaces, then takes a sign, a base prefix and digits up to the end of the text. A
// trailing blank is therefore an error, unlike in str_to_float, which trims first.
int32_t str_to_int(const std::string& text) {
  const auto fail = [&text]() { return e_convert_error("'" + text + "' is not a valid integer value"); };
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Catches texts without digits, such as "", "-" or "0x".
  if (i >= text.size()) throw fail();
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) digit = std::toupper(c) - 'A' + 10;
    if (digit < 0) throw fail();
    value = value * base + digit;
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
    if (value > 0x100000000LL) throw fail();
  }
  if (negative) value = -value;
  if (base == 10 && (value > INT32_MAX || value < INT32_MIN)) throw fail();
  // Hexadecimal may use all 32 bits: "$FFFFFFFF" is 4294967295 here and comes back as -1, while
  // the same number in decimal is refused.
  if (base == 16 && (value > UINT32_MAX || value < INT32_MIN)) throw fail();
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

double str_to_float(const std::string& text) {
  const std::string trimmed = trim_text(text);
  bool ok = !trimmed.empty();
  for (const char c : trimmed) {
    // This filter keeps out forms that strtod would accept, such as "inf", "nan" and hexadecimal
    // floats.
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E') {
      ok = false;
    }
  }
  double value = 0;
  if (ok) {
    // Locale-free: the separator is always ".".
    char* end = nullptr;
    errno = 0;
    value = std::strtod(trimmed.c_str(), &end);
    // Leftover characters fail, as in "1-2", and so does a range error, as in "1e999". errno is
    // cleared beforehand because strtod does not reset it on success.
    ok = end && *end == '\0' && errno == 0;
  }
  if (!ok) throw e_convert_error("'" + text + "' is not a valid floating point value");
  return value;
}

bool str_to_bool(const std::string& text) {
  const std::string value = upper_text(trim_text(text));
  if (value.empty()) throw e_convert_error("strtobool : input value is empty");
  // The first character settles most texts, so "Yes" and "10" are true and "0.5" is false. "ON"
  // and "OFF" share a first letter and need the whole word.
  switch (value[0]) {
    case '1': case 'J': case 'S': case 'T': case 'V': case 'W': case 'Y':
      return true;
    case '0': case 'F': case 'N':
      return false;
    default:
      break;
  }
  if (value == "ON") return true;
  if (value == "OFF") return false;
  bool numeric = true;
  for (const char c : value) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.' && c != ',') numeric = false;
  }
  if (numeric) {
    try {
      // Integer part only: the digits before a decimal separator.
      const size_t cut = value.find_first_of(".,");
      // "5,7" is read as 5 and gives true, "-3" gives false. With no digits before the separator,
      // as in ",5", str_to_int throws and the error below replaces its own.
      return str_to_int(value.substr(0, cut)) > 0;
    } catch (const e_convert_error&) {
    }
  }
  throw e_convert_error("strtobool : cannot translate boolean string");
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first pass only measures. It uses up its argument list, so it works on a copy and leaves
  // the original for the second pass.
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    out.assign(buffer.data(), static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

}  // namespace support
