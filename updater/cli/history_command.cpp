#include "updater/cli/history_command.h"

#include <cstdio>
#include <string>
#include <deque>

#include "updater/records/line_reader.h"
#include "updater/records/line_schema.h"
#include "updater/cli/exit_codes.h"
#include "updater/cli/shift_summary.h"
#include "updater/cli/timestamps.h"
#include "updater/cli/unit_records.h"
#include "updater/text/terminal_text.h"

namespace cli {
namespace {

// A row's result; a unit still being flashed, or whose front end was killed,
// says so.
const char* Outcome(const UnitRecord& r) {
  if (r.state == "open") return "OPEN";
  if (r.state == "interrupted") return "INTERR.";
  return r.ok ? "ok" : "FAILED";
}

// Which unit got which firmware: its serial number and the version it
// restarted with, where --identify read them.
std::string Table(const std::vector<UnitRecord>& rows) {
  std::string out;
  char line[1024];
  const char* const format = "%-6s  %-24s  %-12s  %-16s  %-7s  %-28s  %-8s  %-14s  %-10s  %s\n";
  std::snprintf(line, sizeof line, format, "ID", "STARTED (UTC)", "STATION", "PORT", "RESULT", "CODE", "TIME", "UNIT",
                "FIRMWARE", "IMAGE");
  out += line;
  // Every cell may hold a device's or a package's text: shown safe.
  std::deque<std::string> cells;  // keeps its elements in place
  const auto safe = [&](const std::string& s) { return cells.emplace_back(text_encoding::TerminalSafe(s)).c_str(); };
  const auto or_dash = [&](const std::string& s) { return s.empty() ? "-" : safe(s); };
  for (const UnitRecord& r : rows) {
    std::string code = r.code_name;
    if (!r.ok && !r.step.empty()) code += " at " + r.step;
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", r.duration_s);
    const std::string id = std::to_string(r.id);
    cells.clear();
    std::snprintf(line, sizeof line, format, id.c_str(), safe(r.started), safe(r.station), safe(r.port),
                  Outcome(r), safe(code), time, or_dash(r.serial_number), or_dash(r.firmware_after),
                  safe(r.image_path));
    out += line;
  }
  return out;
}

constexpr auto kServerTime = std::chrono::seconds(60);

// The line's rows that match, read on the server and held in an in-memory
// file of the station's form, so that every filter and export is the same.
std::unique_ptr<UnitRecords> LineRows(const Options& o, const RecordFilter& f, std::string* error) {
  const auto deadline = linerec::Clock::now() + kServerTime;
  auto link = linerec::PgLink::Connect(o.records_server, deadline, nullptr, error);
  if (!link) return nullptr;
  // The owner's role makes an empty database ready, as a station would.
  if (linerec::EnsureSchema(*link, UnitRecords::SchemaVersion(), deadline, error) != linerec::Readiness::kReady)
    return nullptr;
  const linerec::LineFilter lf{f.since, f.port, f.station, f.serial_number, f.failed_only};
  linerec::RowBatch rows;
  std::vector<std::string> columns = UnitRecords::ColumnNames();
  if (!linerec::ReadLine(*link, columns, lf, deadline, &rows, error)) return nullptr;
  auto memory = UnitRecords::Open(":memory:", error);
  if (memory && !memory->AddRows(rows, error)) return nullptr;
  return memory;
}

}  // namespace

int ShowHistory(const Options& o) {
  RecordFilter filter;
  if (!o.since.empty()) {
    const auto since = ParseMoment(o.since, std::chrono::system_clock::now());
    if (!since) {
      std::fprintf(stderr, "firmlift-cli: bad --since %s (want YYYY-MM-DD[THH:MM[:SS]] or 90m, 8h, 2d)\n",
                   o.since.c_str());
      return kExitUsage;
    }
    filter.since = UtcText(*since);
  }
  if (!o.ports.empty()) filter.port = o.ports.front().text();
  filter.failed_only = o.failed_only;
  filter.station = o.station;
  filter.serial_number = o.serial_filter;
  filter.pending_only = o.pending;
  std::string error;
  // Reading only: a user who may read the file but not write it (quality
  // assurance, say) lists it all the same.
  const auto records = o.records_server.empty()
                           ? UnitRecords::OpenReadOnly(o.records.empty() ? UnitRecords::DefaultPath() : o.records, &error)
                           : LineRows(o, filter, &error);
  if (!records) {
    std::fprintf(stderr, "firmlift-cli: %s%s\n", o.records_server.empty() ? "" : "the line's record server: ",
                 error.c_str());
    return kExitSetup;
  }
  const std::vector<UnitRecord> rows = records->Query(filter, &error);
  if (!error.empty()) {
    std::fprintf(stderr, "firmlift-cli: %s\n", error.c_str());
    return kExitSetup;
  }
  if (o.summary) {
    const std::vector<ShiftTotals> totals = SummarizeShifts(rows, o.shift_starts);
    std::fputs((o.format == "csv" ? ShiftCsv(totals) : o.format == "json" ? ShiftJsonLines(totals) : ShiftTable(totals))
                   .c_str(),
               stdout);
  } else if (o.format == "csv") {
    std::fputs(RecordsCsv(rows).c_str(), stdout);
  } else if (o.format == "json") {
    for (const UnitRecord& r : rows) std::printf("%s\n", RecordJsonLine(r).c_str());
  } else {
    std::fputs(Table(rows).c_str(), stdout);
  }
  return kExitOk;
}

}  // namespace cli
