#pragma once
// The serial number's 9-character text form "XYdddd/Mn": two hex digits, four
// decimal digits, "/", maker letter D or F, one decimal digit, packed into
// the nibbles of a u32.
#include <cstdint>
#include <string>

namespace forms {

enum class SerialParse { Ok, WrongLength, WrongSlash, WrongMaker, NotADigit };

// The value for a text; `value` is set only on Ok.
SerialParse ParseSerialNumber(const std::string& text, uint32_t& value);
// The message box text for a failed parse ("" for Ok), Windows-1252.
std::string SerialParseMessage(SerialParse result);
std::string FormatSerialNumber(uint32_t value);

}  // namespace forms
