#pragma once
// One JSON object per line: the workers' reports to the front end and the
// front end's --json output. Objects are flat: string, number, true, false
// and null values only.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace cli {

class JsonLine {
 public:
  JsonLine& Add(const std::string& key, const std::string& value);
  JsonLine& Add(const std::string& key, const char* value) { return Add(key, std::string(value)); }
  JsonLine& Add(const std::string& key, int64_t value);
  JsonLine& Add(const std::string& key, int value) { return Add(key, static_cast<int64_t>(value)); }
  JsonLine& Add(const std::string& key, uint32_t value) { return Add(key, static_cast<int64_t>(value)); }
  JsonLine& Add(const std::string& key, double value);
  JsonLine& Add(const std::string& key, bool value);
  // The object, without the line feed.
  std::string Text() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  void Key(const std::string& key);
  std::string text_;
};

// A line that starts with "time" (timestamps.h) and "event": every line
// firmlift-cli writes starts so.
JsonLine EventLine(const std::string& event);

// Text for one JSON string field of a line: line breaks and tabs become one
// blank, surrounding blanks go.
std::string SingleLine(const std::string& text);

// Quoted and escaped JSON string; bytes that are no valid UTF-8 become U+FFFD.
std::string JsonString(const std::string& text);

struct JsonValue {
  enum class Kind { kString, kNumber, kBool, kNull } kind = Kind::kNull;
  std::string text;   // kString
  double number = 0;  // kNumber
  bool flag = false;  // kBool
};
using JsonObject = std::map<std::string, JsonValue>;

// Parses one flat object (surrounding blanks allowed). Nothing for anything
// else: nesting, arrays, bad escapes, trailing text, lines over 64 KiB.
std::optional<JsonObject> ParseJsonLine(const std::string& line);

// The object as one line again (keys in sorted order; whole numbers without
// decimals).
std::string JsonText(const JsonObject& o);

// Field helpers: the default when missing or of another kind.
std::string TextField(const JsonObject& o, const std::string& key, const std::string& def = "");
double NumberField(const JsonObject& o, const std::string& key, double def = 0);
bool BoolField(const JsonObject& o, const std::string& key, bool def = false);

}  // namespace cli
