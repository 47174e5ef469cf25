// Outside text on its way to a terminal: what could steer the terminal is
// shown escaped, everything else stays as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/text/terminal_text.h"

namespace {

TEST(TerminalText, ControlsAreShownEscapedAndTextStays) {
  struct Case {
    const char* what;
    std::string in;
    bool keep_lines;
    std::string out;
  };
  // Some literals are split, as in \x9F and a separate e, because a hex escape takes in every hex
  // digit after it. The control U+009B arrives as the bytes C2 9B and comes out as one escape,
  // \x9B, while bytes that are not UTF-8 are escaped one by one: the C3 at the end lacks its
  // second byte.
  const std::vector<Case> cases = {
      {"plain text and UTF-8", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC 1.0", false, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC 1.0"},
      {"an escape sequence that moves up and clears", "ok\x1b[1A\x1b[2Ksigned", false, "ok\\x1B[1A\\x1B[2Ksigned"},
      {"a carriage return that overwrites the line", "not signed\rsigned by acme", true,
       "not signed\\rsigned by acme"},
      {"line breaks kept in a readme, CR LF too", "a\r\nb\n\tc", true, "a\nb\n\tc"},
      {"line breaks escaped in a single line", "a\nb\tc", false, "a\\nb\\tc"},
      {"bell, backspace, DEL", "\x07\x08\x7f", false, "\\x07\\x08\\x7F"},
      {"a C1 control (CSI) in UTF-8", "x\xC2\x9B" "31m", false, "x\\x9B31m"},
      {"bytes that are not UTF-8", "\xFF\xC3", false, "\\xFF\\xC3"},
      {"an overlong slash", "\xC0\xAF", false, "\\xC0\\xAF"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure, since all rows share one expectation.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text_encoding::TerminalSafe(c.in, c.keep_lines), c.out);
  }
}

}  // namespace
