#pragma once
// Text for display: UTF-8 check and Windows-1252 decoding (the libraries'
// texts and outside files such as a package readme).
#include <string>
#include <string_view>

namespace text_encoding {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view text);
// Windows-1252 to UTF-8; the five unassigned bytes become U+FFFD.
std::string Windows1252ToUtf8(std::string_view text);
// An outside text for display: UTF-8 as it stands, anything else read as
// Windows-1252.
std::string TextForDisplay(std::string_view text);

}  // namespace text_encoding
