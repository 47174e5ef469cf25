#pragma once
// The record of every unit: one row per unit in an SQLite file (the user's
// state folder by default), over all of its attempts. The row is opened
// (state "open") before anything is written to the device, kept up to date
// with the step it is in, and closed ("done") with its result; each write
// is a transaction of its own. A front end killed outright leaves its open
// rows, which the next front end on that host closes as "interrupted".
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
  std::string image_sha256;  // of the HEX image flashed (a package's image, after the unpack)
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
  std::string state = "done";   // "open" while its job runs, "done", "interrupted"
  std::string owner;            // while open: "<host>:<pid>" of the front end writing it
  std::string attempt_failures;  // each failed attempt before the last: "code_name at step: message", "; "-separated
  std::string package_version;   // the package's manifest version, when flashing a package
  std::string package_signature;  // "signed by NAME" or "not signed", when flashing a package
  std::string host;             // the machine that wrote the row
  std::string job_uuid;         // given by the file when the row is written; names it on the line's server
};

struct RecordFilter {
  std::string since;  // UTC text; rows that started at or after it
  std::string port;   // exactly this port
  bool failed_only = false;
  std::string station;        // exactly this station
  std::string serial_number;  // exactly this unit
  bool pending_only = false;  // closed rows the line's server does not have yet
  bool open_only = false;  // rows whose job has not ended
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
  // date. Nothing, with `error` set, when that is impossible. A write waits
  // at most `busy_ms` for another program holding the file. ":memory:" is a
  // file of this form in memory only.
  static std::unique_ptr<UnitRecords> Open(const std::string& path, std::string* error, int busy_ms = 10000);
  // Opens an existing file for reading only, as any user who may read it
  // can; a file of an older version is read as it stands.
  static std::unique_ptr<UnitRecords> OpenReadOnly(const std::string& path, std::string* error);
  ~UnitRecords();
  UnitRecords(const UnitRecords&) = delete;
  UnitRecords& operator=(const UnitRecords&) = delete;

  // Writes a new row in a transaction (its id into `record`); false with
  // `error` set when it failed.
  bool Add(UnitRecord& record, std::string* error);
  // Writes the row `record.id` again, whole.
  bool Update(const UnitRecord& record, std::string* error);
  // Closes as "interrupted" the open rows this host's front ends left behind
  // (their process is gone), keeping the step they were in. How many.
  int CloseInterrupted(const std::string& host, std::string* error);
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
  bool Write(const UnitRecord& record, bool insert, std::string* error);
  sqlite3* db_;
  std::string select_;  // the columns a query reads (older files lack some)
  // The closed rows not on the line's server yet (an open row goes once closed).
  std::string pending_ = "SELECT unit_id FROM outbox JOIN units ON units.id = unit_id WHERE state <> 'open'";
};

// Export forms of `history`.
std::string RecordsCsv(const std::vector<UnitRecord>& rows);
std::string RecordJsonLine(const UnitRecord& row);
// One CSV cell, quoted where needed, as the export writes it.
std::string CsvCell(const std::string& value);

}  // namespace cli
