#pragma once
// The record of every unit: one row per device job in an SQLite file (the
// user's state folder by default). Each row is written in a transaction of
// its own when the job's result arrives, so a killed program leaves every
// finished row and never half a row.
//
// The schema carries a version (PRAGMA user_version). Opening a file of an
// older version applies the missing steps of kMigrations in one transaction;
// a newer column is added by appending a step, a field to UnitRecord and its
// name to the column list in unit_records.cpp.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "updater/records/outbox.h"

struct sqlite3;

namespace cli {

struct UnitRecord {
  int64_t id = 0;            // assigned by Add
  std::string started;       // UTC, timestamps.h
  std::string ended;
  std::string station;       // --station, default the host name
  std::string port;          // as given on the command line
  std::string adapter_serial;  // USB serial number of the port's adapter, when known
  std::string adapter_by_id;   // /dev/serial/by-id/... name, when known
  std::string image_path;
  std::string image_sha256;  // of the file given (package or HEX)
  std::string job;           // "flash" or "read"
  bool ok = false;
  int code = 0;              // exit code of the job (exit_codes.h)
  std::string code_name;
  std::string step;          // the step that failed, or the one running at a stop
  std::string dm_code_name;  // the library's code, when a library step failed
  double duration_s = 0;
  std::string verify;        // "" not asked, "ok", "mismatch", "failed"
  int retries = 0;           // attempts after the first
  std::string log_file;
  std::string message;
  std::string serial_number;    // read by --identify, else empty
  std::string firmware_before;  // --identify: the version before the update
  std::string firmware_after;   // --identify: the version it restarted with
  std::string host;             // the machine that wrote the row
  std::string job_uuid;         // given by the file when the row is written; names it on the line's server
};

struct RecordFilter {
  std::string since;  // UTC text; rows that started at or after it
  std::string port;   // exactly this port
  bool failed_only = false;
  std::string station;        // exactly this station
  std::string serial_number;  // exactly this unit
  bool pending_only = false;  // rows the line's server does not have yet
};

// The rows the line's server does not have yet.
inline RecordFilter PendingFilter() {
  RecordFilter f;
  f.pending_only = true;
  return f;
}

class UnitRecords {
 public:
  // Opens or creates the file (and its folder), bringing its schema up to
  // date. Nothing, with `error` set, when that is impossible.
  static std::unique_ptr<UnitRecords> Open(const std::string& path, std::string* error);
  ~UnitRecords();
  UnitRecords(const UnitRecords&) = delete;
  UnitRecords& operator=(const UnitRecords&) = delete;

  // Writes one row in a transaction; false with `error` set when it failed.
  bool Add(UnitRecord& record, std::string* error);
  // Rows in the order they were written.
  std::vector<UnitRecord> Query(const RecordFilter& filter, std::string* error) const;

  // The line's record (record_outbox.cpp): the rows the line's server does
  // not have yet, oldest first, with "id" and ColumnNames(); marking them
  // delivered; and rows read from the server copied into a file of this form
  // (an in-memory one, ":memory:"), their "id" kept.
  bool PendingRows(size_t limit, linerec::RowBatch* out, std::string* error);
  bool MarkDelivered(const std::vector<int64_t>& ids, std::string* error);
  bool AddRows(const linerec::RowBatch& rows, std::string* error);

  static int SchemaVersion();
  // The columns of a row, in the order Add writes them.
  static std::vector<std::string> ColumnNames();
  // The default file: <state folder>/firmlift/records.sqlite.
  static std::string DefaultPath();

 private:
  explicit UnitRecords(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// Export forms of `history`.
std::string RecordsCsv(const std::vector<UnitRecord>& rows);
std::string RecordJsonLine(const UnitRecord& row);
// One CSV cell, quoted where needed, as the export writes it.
std::string CsvCell(const std::string& value);

}  // namespace cli
