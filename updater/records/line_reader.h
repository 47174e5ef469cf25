#pragma once
// Reading the line's record: the rows of every station, filtered on the
// server, in the order the server received them. Moments come back as the
// station file writes them (UTC text).
#include <string>
#include <vector>

#include "updater/records/outbox.h"
#include "updater/records/pg_link.h"

namespace linerec {

struct LineFilter {
  std::string since;  // UTC text; rows that started at or after it
  std::string port;
  std::string station;
  std::string serial_number;
  bool failed_only = false;
};

// `columns`: the station file's columns, the ones to read ("id" is the
// server's row id). False with `error` set when the server failed.
bool ReadLine(PgLink& link, const std::vector<std::string>& columns, const LineFilter& filter,
              Clock::time_point deadline, RowBatch* out, std::string* error);

}  // namespace linerec
