#pragma once
// Device time: unsigned seconds since 1970-01-01 00:00:00, no time zone, and
// every year divisible by 4 counted as a leap year (the device's own rule).
#include <cstdint>
#include <string>

namespace forms {

struct t_date_time {
  int year = 0;  // 0 = the empty value
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool empty() const { return year == 0 && month == 0 && day == 0 && hour == 0 && minute == 0 && second == 0; }
  bool operator==(const t_date_time&) const = default;
};

t_date_time DateTimeFromDeviceTime(uint32_t seconds);
// The empty value gives 0. Throws std::range_error for an invalid date, a date
// before 1970-01-01 or one beyond the 32-bit range.
uint32_t DeviceTimeFromDateTime(const t_date_time& dt);

// "dd.mm.yyyy", "hh:nn:ss" and the two joined by a blank.
std::string FormatDate(const t_date_time& dt);
std::string FormatTime(const t_date_time& dt);
std::string FormatDateTime(const t_date_time& dt);
// Reads "d.m.yyyy h:n[:s]"; false when the text is no valid date-time.
bool ParseDateTime(const std::string& text, t_date_time& dt);

// The PC's current local time.
t_date_time LocalNow();

}  // namespace forms
