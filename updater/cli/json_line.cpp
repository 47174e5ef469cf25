/*
 * Writes and reads JSON objects that fit on one line. On the way out, each JsonLine::Add first
 * calls Key for the separator and the name, and text passes through JsonString, which escapes it.
 * On the way in, ParseJsonLine runs Parser once over the line from front to back; a mismatch ends
 * the parse, so the caller gets a complete object or nothing. The field helpers then look keys up
 * in that map and fall back to a default instead of failing.
 */
#include "updater/cli/json_line.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "updater/cli/timestamps.h"

namespace cli {
namespace {

// In bytes, checked before any parsing; a line of exactly this size is still taken.
constexpr size_t kMaxLine = 64 * 1024;

// Length of the valid UTF-8 sequence at `i`, or 0.
size_t Utf8Length(const std::string& s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n = 0;
  if (c < 0x80) return 1;
  // Starts at C2 because C0 and C1 could only begin overlong two-byte forms of ASCII characters.
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) n = 3;
  else if (c >= 0xF0 && c <= 0xF4) n = 4;
  else return 0;
  // A sequence cut off by the end of the text counts as invalid; this check also keeps b(i + k)
  // below within the string.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

// A cursor over one line: i_ is the next byte to read. Take and Literal leave it in place when
// they do not match, so alternatives can be tried in turn; after a failure in the other steps the
// position no longer matters, because Object gives up.
class Parser {
 public:
  explicit Parser(const std::string& s) : s_(s) {}

  std::optional<JsonObject> Object() {
    JsonObject out;
    Blanks();
    if (!Take('{')) return std::nullopt;
    Blanks();
    if (!Take('}')) {
      for (;;) {
        Blanks();
        std::string key;
        if (!String(&key)) return std::nullopt;
        Blanks();
        if (!Take(':')) return std::nullopt;
        Blanks();
        JsonValue v;
        if (!Value(&v)) return std::nullopt;
        // A repeated key overwrites the earlier value, so the last one wins.
        out[key] = std::move(v);
        Blanks();
        if (Take('}')) break;
        // After a comma the loop demands another key, so {"a":1,} is refused while {} is accepted
        // above.
        if (!Take(',')) return std::nullopt;
      }
    }
    Blanks();
    if (i_ != s_.size()) return std::nullopt;
    return out;
  }

 private:
  bool Take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  void Blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }
  // Moves the cursor only once the whole word has matched, so Value can try "true", "false" and
  // "null" from the same position.
  bool Literal(const char* word) {
    size_t k = 0;
    while (word[k] != '\0') {
      if (i_ + k >= s_.size() || s_[i_ + k] != word[k]) return false;
      ++k;
    }
    i_ += k;
    return true;
  }
  // Reads exactly four hex digits, highest first, in either case: 00e9 gives 0xE9.
  bool Hex4(unsigned* out) {
    if (i_ + 4 > s_.size()) return false;
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else return false;
    }
    *out = v;
    return true;
  }
  // Splits the code point into groups of six bits from the low end; the lead byte takes what
  // remains. 0x20AC becomes E2 82 AC: 0x20AC >> 12 is 2, the middle six bits are 0x02 and the low
  // six are 0x2C.
  static void PutUtf8(unsigned cp, std::string* out) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  bool Escape(std::string* out) {
    if (i_ >= s_.size()) return false;
    const char c = s_[i_++];
    switch (c) {
      case '"': case '\\': case '/': out->push_back(c); return true;
      case 'b': out->push_back('\b'); return true;
      case 'f': out->push_back('\f'); return true;
      case 'n': out->push_back('\n'); return true;
      case 'r': out->push_back('\r'); return true;
      case 't': out->push_back('\t'); return true;
      case 'u': break;
      default: return false;
    }
    unsigned cp = 0;
    if (!Hex4(&cp)) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      unsigned low = 0;
      if (!Literal("\\u") || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    PutUtf8(cp, out);
    return true;
  }
  bool String(std::string* out) {
    if (!Take('"')) return false;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      // Control characters must arrive escaped, as JSON requires; a raw one ends the parse.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '\\') {
        ++i_;
        if (!Escape(out)) return false;
        continue;
      }
      out->push_back(c);
      ++i_;
    }
    return false;
  }
  // Finds the extent of the number first, then hands just that piece to strtod, so that forms
  // strtod also knows, such as hex or "inf", never reach it.
  bool Number(double* out) {
    const size_t start = i_;
    Take('-');
    bool digits = false;
    const auto run = [&] {
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
        ++i_;
        digits = true;
      }
    };
    run();
    if (Take('.')) run();
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!Take('+')) Take('-');
      run();
    }
    if (!digits) return false;
    *out = std::strtod(s_.substr(start, i_ - start).c_str(), nullptr);
    // A number too large for a double, such as 1e999, comes back as infinity and is refused.
    return std::isfinite(*out);
  }
  // The first character or word decides the kind, and whatever is left must be a number. Nested
  // objects and arrays are refused this way: '{' or '[' gives Number no digits.
  bool Value(JsonValue* v) {
    if (i_ >= s_.size()) return false;
    if (s_[i_] == '"') {
      v->kind = JsonValue::Kind::kString;
      return String(&v->text);
    }
    if (Literal("true")) {
      v->kind = JsonValue::Kind::kBool;
      v->flag = true;
      return true;
    }
    if (Literal("false")) {
      v->kind = JsonValue::Kind::kBool;
      return true;
    }
    if (Literal("null")) {
      v->kind = JsonValue::Kind::kNull;
      return true;
    }
    v->kind = JsonValue::Kind::kNumber;
    return Number(&v->number);
  }

  // A reference, not a copy: the line must outlive the parser.
  const std::string& s_;
  size_t i_ = 0;
};

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = Utf8Length(text, i);
    if (n == 0) {
      // Replaces one byte and resumes at the next, so readable text after a bad byte is kept: FF
      // 41 becomes U+FFFD and "A".
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

// An empty text_ means that no field has been added yet, so the first key opens the object and
// later ones follow a comma. Text() adds the closing brace to a copy, so more fields can be added
// afterwards.
void JsonLine::Key(const std::string& key) {
  text_ += text_.empty() ? "{" : ",";
  text_ += JsonString(key) + ":";
}

JsonLine& JsonLine::Add(const std::string& key, const std::string& value) {
  Key(key);
  text_ += JsonString(value);
  return *this;
}

JsonLine& JsonLine::Add(const std::string& key, int64_t value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::Add(const std::string& key, double value) {
  Key(key);
  char buf[32];
  // JSON has no spelling for NaN or infinity, so they are written as 0.000.
  std::snprintf(buf, sizeof buf, "%.3f", std::isfinite(value) ? value : 0.0);
  text_ += buf;
  return *this;
}

JsonLine& JsonLine::Add(const std::string& key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonLine EventLine(const std::string& event) {
  JsonLine line;
  line.Add("time", UtcNow()).Add("event", event);
  return line;
}

// A blank is only remembered when seen and written before the next visible character. Leading and
// trailing blanks therefore vanish and a run shrinks to one: " a \n b " becomes "a b".
std::string SingleLine(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

std::string JsonText(const JsonObject& o) {
  std::string text;
  for (const auto& [key, v] : o) {
    text += (text.empty() ? "{" : ",") + JsonString(key) + ":";
    switch (v.kind) {
      case JsonValue::Kind::kString: text += JsonString(v.text); break;
      case JsonValue::Kind::kBool: text += v.flag ? "true" : "false"; break;
      case JsonValue::Kind::kNull: text += "null"; break;
      case JsonValue::Kind::kNumber: {
        char buf[40];
        // Below 1e15 a double holds whole numbers exactly and the cast fits a long long. 5.0 is
        // written as 5, 0.25 as 0.250.
        if (v.number == std::floor(v.number) && std::fabs(v.number) < 1e15)
          std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.number));
        else
          std::snprintf(buf, sizeof buf, "%.3f", v.number);
        text += buf;
        break;
      }
    }
  }
  return text.empty() ? "{}" : text + "}";
}

std::optional<JsonObject> ParseJsonLine(const std::string& line) {
  if (line.size() > kMaxLine) return std::nullopt;
  return Parser(line).Object();
}

// The kind is checked as well as the key: a number or null under this key also gives the default,
// and nothing is converted.
std::string TextField(const JsonObject& o, const std::string& key, const std::string& def) {
  const auto it = o.find(key);
  return it != o.end() && it->second.kind == JsonValue::Kind::kString ? it->second.text : def;
}

double NumberField(const JsonObject& o, const std::string& key, double def) {
  const auto it = o.find(key);
  return it != o.end() && it->second.kind == JsonValue::Kind::kNumber ? it->second.number : def;
}

bool BoolField(const JsonObject& o, const std::string& key, bool def) {
  const auto it = o.find(key);
  return it != o.end() && it->second.kind == JsonValue::Kind::kBool ? it->second.flag : def;
}

}  // namespace cli
