#pragma once
// Text from outside (a package's readme and names, a device's answers, the
// records made of them) made safe for a terminal: nothing in it can move the
// cursor, clear a line, change colours or titles. Control characters are
// shown escaped instead; JSON output keeps the exact text.
#include <string>
#include <string_view>

namespace text_encoding {

// UTF-8 for a terminal: C0 controls, DEL and C1 controls appear as \xNN
// (\r, \t and \n as \r, \t, \n), bytes that are not UTF-8 as \xNN.
// `keep_lines` keeps line breaks (and tabs) for texts of several lines, such
// as a readme; a lone CR is still shown escaped.
std::string TerminalSafe(std::string_view utf8, bool keep_lines = false);

}  // namespace text_encoding
