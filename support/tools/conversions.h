#pragma once
// Text helpers shared by the support units: letter-case-free comparison and
// the number/flag readers with their fixed error texts.
#include <cstdint>
#include <string>

#include "support/lists/tobject.h"

namespace support {

// The number readers' conversion error.
class e_convert_error : public e_support_error {
 public:
  using e_support_error::e_support_error;
};

bool same_text(const std::string& a, const std::string& b);
std::string upper_text(std::string text);
std::string trim_text(const std::string& text);

// Decimal (or $/0x hexadecimal) 32-bit integer, optional sign and leading
// blanks. Raises e_convert_error "'x' is not a valid integer value".
int32_t str_to_int(const std::string& text);
// Decimal number with "." as separator. Raises e_convert_error
// "'x' is not a valid floating point value".
double str_to_float(const std::string& text);
// Flag text: see the unit definitions; raises the two "strtobool" errors.
bool str_to_bool(const std::string& text);

// printf-style formatting into a std::string.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace support
