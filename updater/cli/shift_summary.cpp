/*
 * Groups flash records by station and shift, counts units and failures, and renders the totals as
 * a table, CSV or JSON lines. SummarizeShifts does the counting, with ShiftOf mapping each start
 * time to a shift. The three renderers take its result unchanged and share FailureText, so they
 * agree on the order of the failures.
 */
#include "updater/cli/shift_summary.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "updater/cli/json_line.h"

namespace cli {
namespace {

// The shift a start time ("YYYY-MM-DDTHH:MM...") falls in; "" for a text
// that is no such time.
std::string ShiftOf(const std::string& started, const std::vector<int>& starts) {
  int y = 0;
  unsigned mo = 0, d = 0, h = 0, mi = 0;
  // All five fields must match; text after the minutes, such as seconds, is ignored.
  if (std::sscanf(started.c_str(), "%4d-%2u-%2uT%2u:%2u", &y, &mo, &d, &h, &mi) != 5) return "";
  std::chrono::year_month_day day{std::chrono::year{y}, std::chrono::month{mo}, std::chrono::day{d}};
  // Also turns away days the calendar lacks, such as 30 February, before any day arithmetic.
  if (!day.ok() || h > 23 || mi > 59) return "";
  const int minute = static_cast<int>(h * 60 + mi);
  int start = -1;
  // The starts ascend, so the last match is the latest start not after the minute. With 360, 840
  // and 1320, 15:00 is minute 900 and gives 840; 05:10 is minute 310 and matches none, so it
  // belongs to the 22:00 shift of the day before.
  for (int s : starts)
    if (s <= minute) start = s;
  if (start < 0) {  // before the first start: the last shift of the day before
    start = starts.back();
    // Stepping back through sys_days carries over month and year ends.
    day = std::chrono::year_month_day{std::chrono::sys_days{day} - std::chrono::days{1}};
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()), start / 60, start % 60);
  return text;
}

// Takes a fraction: 29 of 30 units gives "96.7". The percent sign is left to the caller.
std::string Percent(double yield) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", yield * 100);
  return text;
}

}  // namespace

std::string ShiftTotals::FailureText() const {
  std::vector<std::pair<std::string, int>> v(failures.begin(), failures.end());
  // The map hands the steps over by name, and the stable sort keeps that order among equal counts:
  // A 1, B 3, C 1 becomes "B 3, A 1, C 1".
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string out;
  for (const auto& [step, n] : v) out += (out.empty() ? "" : ", ") + step + " " + std::to_string(n);
  return out;
}

std::vector<ShiftTotals> SummarizeShifts(const std::vector<UnitRecord>& rows, const std::vector<int>& shift_starts) {
  // The key order is the output order. Shift texts are zero-padded, so for four-digit years
  // sorting them as text sorts them by time; rows with an unreadable start share the shift "" and
  // come first in their station.
  std::map<std::pair<std::string, std::string>, ShiftTotals> by;
  for (const UnitRecord& r : rows) {
    // ShiftOf takes starts.back(), so it must not be reached with an empty list.
    if (r.job != "flash" || shift_starts.empty()) continue;
    const std::string shift = ShiftOf(r.started, shift_starts);
    ShiftTotals& t = by[{r.station, shift}];
    t.station = r.station;
    t.shift = shift;
    ++t.units;
    if (!r.ok) {
      ++t.failed;
      // A failure outside any step is counted under its code's name, so the counts in failures add
      // up to failed.
      ++t.failures[r.step.empty() ? r.code_name : r.step];
    }
  }
  std::vector<ShiftTotals> out;
  for (auto& [key, t] : by) out.push_back(std::move(t));
  return out;
}

std::string ShiftTable(const std::vector<ShiftTotals>& totals) {
  std::string out;
  char line[1024];
  const char* const format = "%-16s  %-16s  %6s  %6s  %6s  %6s  %s\n";
  std::snprintf(line, sizeof line, format, "STATION", "SHIFT (UTC)", "UNITS", "OK", "FAILED", "YIELD", "FAILURES BY STEP");
  out += line;
  for (const ShiftTotals& t : totals) {
    const std::string failures = t.FailureText();
    std::snprintf(line, sizeof line, format, t.station.c_str(), t.shift.c_str(), std::to_string(t.units).c_str(),
                  std::to_string(t.units - t.failed).c_str(), std::to_string(t.failed).c_str(),
                  (Percent(t.yield()) + "%").c_str(), failures.empty() ? "-" : failures.c_str());
    out += line;
  }
  return out;
}

// The failure text joins its steps with commas and so goes through CsvCell, as does the station;
// the shift is built here from digits and fixed separators.
std::string ShiftCsv(const std::vector<ShiftTotals>& totals) {
  std::string out = "station,shift,units,ok,failed,yield_percent,failures_by_step\n";
  for (const ShiftTotals& t : totals)
    out += CsvCell(t.station) + "," + t.shift + "," + std::to_string(t.units) + "," +
           std::to_string(t.units - t.failed) + "," + std::to_string(t.failed) + "," + Percent(t.yield()) + "," +
           CsvCell(t.FailureText()) + "\n";
  return out;
}

std::string ShiftJsonLines(const std::vector<ShiftTotals>& totals) {
  std::string out;
  for (const ShiftTotals& t : totals) {
    JsonLine line;
    // The yield here is the plain fraction, 0.975 where the table and the CSV show 97.5.
    line.Add("station", t.station).Add("shift", t.shift).Add("units", t.units).Add("ok", t.units - t.failed)
        .Add("failed", t.failed).Add("yield", t.yield()).Add("failures_by_step", t.FailureText());
    out += line.Text() + "\n";
  }
  return out;
}

}  // namespace cli
