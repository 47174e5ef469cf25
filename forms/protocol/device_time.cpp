/*
 * Converts between the device's seconds counter and calendar fields, and between those fields and
 * text. Both directions of the counter conversion share one leap-year rule and one month table, so
 * a value survives the round trip. Parsing checks the calendar but not the device's range, which
 * is checked when the value is converted to seconds.
 */
#include "forms/protocol/device_time.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace forms {

namespace {
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Within the 32-bit range this differs from the Gregorian calendar only in 2100, which has a 29
// February here.
bool LeapYear(int year) { return year % 4 == 0; }

// The month must be 1 to 12, as it indexes the table; callers test it first in the same condition.
int DaysInMonth(int year, int month) { return kMonthDays[month - 1] + ((month == 2 && LeapYear(year)) ? 1 : 0); }
}  // namespace

// Takes off whole years, then whole months, and what is left is the zero-based day. Example:
// 5097600 seconds are 59 days; January leaves 28, February leaves 0, giving 1 March 1970.
t_date_time DateTimeFromDeviceTime(uint32_t seconds) {
  t_date_time dt;
  uint32_t days = seconds / 86400;
  uint32_t rest = seconds % 86400;
  dt.hour = static_cast<int>(rest / 3600);
  dt.minute = static_cast<int>(rest % 3600 / 60);
  dt.second = static_cast<int>(rest % 60);
  int year = 1970;
  for (;;) {
    uint32_t len = LeapYear(year) ? 366 : 365;
    if (days < len) break;
    days -= len;
    ++year;
  }
  int month = 1;
  while (days >= static_cast<uint32_t>(DaysInMonth(year, month))) {
    days -= static_cast<uint32_t>(DaysInMonth(year, month));
    ++month;
  }
  dt.year = year;
  dt.month = month;
  dt.day = static_cast<int>(days) + 1;
  return dt;
}

uint32_t DeviceTimeFromDateTime(const t_date_time& dt) {
  // 0 also stands for 1970-01-01 00:00:00, so an empty value comes back from the device as that
  // date.
  if (dt.empty()) return 0;
  if (dt.year < 1970) throw std::range_error("Date before 1970-01-01 cannot be sent to the device");
  if (dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > DaysInMonth(dt.year, dt.month) || dt.hour < 0 ||
      dt.hour > 23 || dt.minute < 0 || dt.minute > 59 || dt.second < 0 || dt.second > 59)
    throw std::range_error("Invalid date or time");
  // The second term counts the leap years already completed: 0 for 1972, 1 for 1973, 2 for 1977.
  int64_t days = static_cast<int64_t>(dt.year - 1970) * 365 + (dt.year - 1969) / 4;
  for (int m = 1; m < dt.month; ++m) days += kMonthDays[m - 1];
  // The leap day of the current year counts only once February is over.
  if (dt.month > 2 && LeapYear(dt.year)) days += 1;
  days += dt.day - 1;
  int64_t seconds = days * 86400 + dt.hour * 3600 + dt.minute * 60 + dt.second;
  if (seconds > 0xFFFFFFFFLL) throw std::range_error("Date beyond the device's clock range");
  return static_cast<uint32_t>(seconds);
}

std::string FormatDate(const t_date_time& dt) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", dt.day, dt.month, dt.year);
  return buf;
}

std::string FormatTime(const t_date_time& dt) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", dt.hour, dt.minute, dt.second);
  return buf;
}

std::string FormatDateTime(const t_date_time& dt) { return FormatDate(dt) + " " + FormatTime(dt); }

bool ParseDateTime(const std::string& text, t_date_time& dt) {
  t_date_time r;
  int used = 0;
  // The %n position is not included in the return value, so 5 means that all five numbers were
  // read.
  int n = std::sscanf(text.c_str(), " %d.%d.%d %d:%d%n", &r.day, &r.month, &r.year, &r.hour, &r.minute, &used);
  if (n != 5) return false;
  std::string rest = text.substr(static_cast<size_t>(used));
  if (!rest.empty()) {
    int used2 = 0;
    if (std::sscanf(rest.c_str(), ":%d%n", &r.second, &used2) != 1) return false;
    rest = rest.substr(static_cast<size_t>(used2));
  }
  for (char c : rest)
    if (c != ' ') return false;
  if (r.year < 1 || r.month < 1 || r.month > 12 || r.day < 1 || r.day > DaysInMonth(r.year, r.month) ||
      r.hour < 0 || r.hour > 23 || r.minute < 0 || r.minute > 59 || r.second < 0 || r.second > 59)
    return false;
  // Assigned only after every check, so a refused text leaves the caller's value untouched.
  dt = r;
  return true;
}

t_date_time LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  t_date_time dt;
  // tm_year counts from 1900 and tm_mon from 0.
  dt.year = tm.tm_year + 1900;
  dt.month = tm.tm_mon + 1;
  dt.day = tm.tm_mday;
  dt.hour = tm.tm_hour;
  dt.minute = tm.tm_min;
  dt.second = tm.tm_sec;
  return dt;
}

}  // namespace forms
