#include "updater/cli/history_command.h"

#include <cstdio>

#include "updater/cli/exit_codes.h"
#include "updater/cli/timestamps.h"
#include "updater/cli/unit_records.h"

namespace cli {
namespace {

std::string Table(const std::vector<UnitRecord>& rows) {
  std::string out;
  char line[512];
  std::snprintf(line, sizeof line, "%-6s  %-24s  %-12s  %-16s  %-6s  %-28s  %-8s  %s\n", "ID", "STARTED (UTC)",
                "STATION", "PORT", "RESULT", "CODE", "TIME", "IMAGE");
  out += line;
  for (const UnitRecord& r : rows) {
    std::string code = r.code_name;
    if (!r.ok && !r.step.empty()) code += " at " + r.step;
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", r.duration_s);
    std::snprintf(line, sizeof line, "%-6lld  %-24s  %-12s  %-16s  %-6s  %-28s  %-8s  %s\n",
                  static_cast<long long>(r.id), r.started.c_str(), r.station.c_str(), r.port.c_str(),
                  r.ok ? "ok" : "FAILED", code.c_str(), time, r.image_path.c_str());
    out += line;
  }
  return out;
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
  std::string error;
  const auto records = UnitRecords::Open(o.records.empty() ? UnitRecords::DefaultPath() : o.records, &error);
  if (!records) {
    std::fprintf(stderr, "firmlift-cli: %s\n", error.c_str());
    return kExitSetup;
  }
  const std::vector<UnitRecord> rows = records->Query(filter, &error);
  if (!error.empty()) {
    std::fprintf(stderr, "firmlift-cli: %s\n", error.c_str());
    return kExitSetup;
  }
  if (o.format == "csv") {
    std::fputs(RecordsCsv(rows).c_str(), stdout);
  } else if (o.format == "json") {
    for (const UnitRecord& r : rows) std::printf("%s\n", RecordJsonLine(r).c_str());
  } else {
    std::fputs(Table(rows).c_str(), stdout);
  }
  return kExitOk;
}

}  // namespace cli
