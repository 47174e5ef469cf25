#include "updater/text/terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace text_encoding {
namespace {

void Escape(std::string* out, uint8_t byte) {
  switch (byte) {
    case '\r': *out += "\\r"; return;
    case '\n': *out += "\\n"; return;
    case '\t': *out += "\\t"; return;
    default: break;
  }
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", byte);
  *out += buf;
}

// The length of the valid UTF-8 sequence at `i` (1 to 4), 0 when there is none.
size_t SequenceAt(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  const uint8_t lead = b(0);
  size_t n = 0;
  uint32_t min = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  uint32_t cp = lead & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string TerminalSafe(std::string_view utf8, bool keep_lines) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<uint8_t>(utf8[i]);
    if (keep_lines && (byte == '\n' || byte == '\t')) {
      out += static_cast<char>(byte);
      ++i;
      continue;
    }
    // CR LF is a line break as well; a lone CR would return to the line's start.
    if (keep_lines && byte == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') {
      out += '\n';
      i += 2;
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) {
      Escape(&out, byte);
      ++i;
      continue;
    }
    const size_t n = SequenceAt(utf8, i);
    if (n == 0) {
      Escape(&out, byte);
      ++i;
      continue;
    }
    // C1 controls (U+0080 to U+009F) act like ESC sequences on many terminals.
    if (n == 2 && byte == 0xC2 && static_cast<uint8_t>(utf8[i + 1]) < 0xA0) {
      Escape(&out, static_cast<uint8_t>(utf8[i + 1]));
      i += 2;
      continue;
    }
    out.append(utf8.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace text_encoding
