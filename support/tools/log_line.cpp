/*
 * Builds the text forms of a log entry: the semicolon-separated line for the file and the labelled
 * text for a message box, along with timestamps and readable sizes. The line format has no
 * escaping, so clean_entry must run on an entry before format_log_line, or a stray separator or
 * line break would shift the fields.
 */
#include "support/tools/log_line.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "support/tools/conversions.h"

namespace support {

const char* log_type_name(log_type type) {
  switch (type) {
    case log_type::info: return "INFO";
    case log_type::assertion: return "ASSERTION";
    case log_type::exception: return "EXCEPTION";
  }
  return "";
}

log_time local_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Seconds and milliseconds come from the same clock reading, so they cannot disagree across a
  // second boundary.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  return log_time{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min,         local.tm_sec,      static_cast<int>(ms)};
}

std::string clean_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Dropped rather than replaced: "a;b" becomes "ab".
    if (c != '\r' && c != '\n' && c != ';') out += c;
  }
  return out;
}

void clean_entry(R_logging& entry) {
  for (std::string* text : {&entry.unit, &entry.info, &entry.exception.class_name, &entry.exception.message,
                            &entry.exception.information}) {
    // The search first spares clean texts a copy.
    if (text->find_first_of("\r\n;") != std::string::npos) *text = clean_log_text(*text);
  }
}

// Writes eight fields with seven separators, keeping empty fields so that positions stay fixed.
// The type goes out as its enum number, so reordering log_type would change what existing files
// mean. Milliseconds are padded to three digits: 42 is written as 042.
std::string format_log_line(const R_logging& entry) {
  const log_time& t = entry.time;
  std::string line = format_text("%04d-%02d-%02d %02d:%02d:%02d:%03d;%d;", t.year, t.month, t.day, t.hour, t.minute,
                                 t.second, t.millisecond, static_cast<int>(entry.type));
  line.reserve(line.size() + entry.unit.size() + entry.info.size() + 32);
  line += entry.unit;
  line += ';';
  line += entry.info;
  line += ';';
  line += entry.exception.class_name;
  line += ';';
  line += std::to_string(entry.exception.address);
  line += ';';
  line += entry.exception.message;
  line += ';';
  line += entry.exception.information;
  line += "\r\n";
  return line;
}

// Labels with an empty value are left out, and the exception details appear only for exception
// entries.
std::string message_box_text(const R_logging& entry) {
  std::string text = std::string("Log type = ") + log_type_name(entry.type) + "\r\n";
  if (!entry.unit.empty()) text += "\r\nUnit = " + entry.unit;
  if (!entry.info.empty()) text += "\r\nInfo = " + entry.info;
  if (entry.type == log_type::exception) {
    const r_exception_info& e = entry.exception;
    if (!e.class_name.empty()) text += "\r\nEx name = " + e.class_name;
    text += "Ex adress = " + std::to_string(e.address);
    if (!e.message.empty()) text += "\r\nEx msg = " + e.message;
    if (!e.information.empty()) text += "\r\nEx info = \r\n" + e.information;
  }
  return text;
}

std::string format_size(int64_t bytes) {
  if (bytes < 0) return "0 B";
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  const auto size = static_cast<double>(bytes);
  // Stays at the largest unit when no smaller one fits.
  int k = 5;
  for (int e = 1; e <= 5; ++e) {
    // Picks the first unit whose successor would show at most 1, so an exact 1024 stays "1024 B".
    // 1536 is above 1 at the first step and below it at the second, giving k = 2 and "1.5 KB".
    if (size / std::pow(1024.0, e) <= 1.0) {
      k = e;
      break;
    }
  }
  // Bytes get no decimals, KB one, MB two, GB and TB three.
  const int decimals = k == 1 ? 0 : (k >= 4 ? 3 : k - 1);
  const double shown = size / std::pow(1024.0, k - 1);
  return trim_text(format_text("%.*f", decimals, shown)) + " " + kUnits[k - 1];
}

}  // namespace support
