/*
 * Converts between wall-clock times and UTC text through gmtime_r and timegm, so the local time
 * zone plays no part; parsing tries a short age first, then a date, and gives nullopt when neither
 * fits.
 */
#include "updater/cli/timestamps.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace cli {

std::string UtcText(WallTime t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

std::optional<WallTime> ParseMoment(const std::string& text, WallTime now) {
  // A date needs ten characters and so skips this branch; "90m" gives now minus 90 * 60 = 5400
  // seconds.
  if (text.size() >= 2 && text.size() <= 6) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    const std::string unit = end;
    if (end != text.c_str() && n >= 0 && unit.size() == 1) {
      const long seconds = unit == "m" ? 60 : unit == "h" ? 3600 : unit == "d" ? 86400 : 0;
      if (seconds != 0) return now - std::chrono::seconds(n * seconds);
    }
  }
  std::tm tm{};
  int consumed = 0;
  const char* s = text.c_str();
  // Requiring ten characters forces zero padding: "2026-3-4" fills all three fields but consumes
  // only 8.
  if (std::sscanf(s, "%4d-%2d-%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &consumed) != 3 || consumed != 10)
    return std::nullopt;
  std::string rest = text.substr(10);
  if (!rest.empty() && rest.back() == 'Z') rest.pop_back();
  if (!rest.empty()) {
    int used = 0;
    // `used` ends at the last complete part, 6 for "T05:06" and 9 with seconds, so a dangling
    // "T05:06:" (7) is refused.
    const int got = std::sscanf(rest.c_str(), "T%2d:%2d%n:%2d%n", &tm.tm_hour, &tm.tm_min, &used, &tm.tm_sec, &used);
    if (got < 2 || static_cast<size_t>(used) != rest.size()) return std::nullopt;
  }
  // system_clock counts nanoseconds in 64 bits: it ends in 2262.
  if (tm.tm_year < 1970 || tm.tm_year > 2200 || tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60)
    return std::nullopt;
  // struct tm counts years from 1900 and months from 0; the range checks above need the calendar
  // values.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const std::time_t t = timegm(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

}  // namespace cli
