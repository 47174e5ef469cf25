#pragma once
// `history --summary`: per station and shift, the units flashed, how many
// failed in which step, and the yield (units ok ÷ units). Shifts start at
// given UTC times of the day; a shift that starts before midnight keeps its
// date until it ends.
#include <map>
#include <string>
#include <vector>

#include "updater/cli/unit_records.h"

namespace cli {

struct ShiftTotals {
  std::string station;
  std::string shift;  // "YYYY-MM-DD HH:MM", its start in UTC
  int units = 0;
  int failed = 0;
  std::map<std::string, int> failures;  // by step (the code's name where no step failed)
  double yield() const { return units > 0 ? static_cast<double>(units - failed) / units : 0; }
  // "DmEraseChip 2, Search 1": the most frequent first.
  std::string FailureText() const;
};

// Flash jobs only (a read is no unit made); ordered by station, then shift.
// `shift_starts`: minutes of the day, ascending, at least one.
std::vector<ShiftTotals> SummarizeShifts(const std::vector<UnitRecord>& rows, const std::vector<int>& shift_starts);

std::string ShiftTable(const std::vector<ShiftTotals>& totals);
std::string ShiftCsv(const std::vector<ShiftTotals>& totals);
std::string ShiftJsonLines(const std::vector<ShiftTotals>& totals);

}  // namespace cli
