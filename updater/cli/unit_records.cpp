#include "updater/cli/unit_records.h"

#include <sqlite3.h>

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <variant>

#include "updater/cli/exit_codes.h"
#include "updater/cli/json_line.h"
#include "platform/paths.h"

namespace cli {
namespace {

// A random (version 4) UUID in SQLite's own terms.
#define FIRMLIFT_SQLITE_UUID                                                                            \
  "lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' || substr(hex(randomblob(2)), 2) || '-' ||" \
  " substr('89ab', 1 + abs(random()) % 4, 1) || substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6)))"

// Step n brings a file of version n to n + 1.
const char* const kMigrations[] = {
    "CREATE TABLE units ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " started TEXT NOT NULL, ended TEXT NOT NULL, station TEXT NOT NULL, port TEXT NOT NULL,"
    " adapter_serial TEXT NOT NULL, adapter_by_id TEXT NOT NULL,"
    " image_path TEXT NOT NULL, image_sha256 TEXT NOT NULL, job TEXT NOT NULL,"
    " ok INTEGER NOT NULL, code INTEGER NOT NULL, code_name TEXT NOT NULL, step TEXT NOT NULL,"
    " dm_code_name TEXT NOT NULL, duration_s REAL NOT NULL, verify TEXT NOT NULL, retries INTEGER NOT NULL,"
    " log_file TEXT NOT NULL, message TEXT NOT NULL);"
    "CREATE INDEX units_started ON units(started);"
    "CREATE INDEX units_port ON units(port);",
    // What --identify read from the device; empty for older rows and jobs without it.
    "ALTER TABLE units ADD COLUMN serial_number TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE units ADD COLUMN firmware_before TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE units ADD COLUMN firmware_after TEXT NOT NULL DEFAULT '';",
    // Rows opened before the device is written and closed with the result;
    // the attempts before the last; the package's version and signature.
    "ALTER TABLE units ADD COLUMN state TEXT NOT NULL DEFAULT 'done';"
    "ALTER TABLE units ADD COLUMN owner TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE units ADD COLUMN attempt_failures TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE units ADD COLUMN package_version TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE units ADD COLUMN package_signature TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX units_open ON units(state) WHERE state = 'open';",
    // The line's record: each row gets the host that wrote it and a UUID of
    // its own (a repeated delivery is recognised by it), and waits in the
    // outbox until the line's server has it. Triggers do both for every
    // insert, and rows written before are queued as well.
    "ALTER TABLE units ADD COLUMN host TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE units ADD COLUMN job_uuid TEXT NOT NULL DEFAULT '';"
    "UPDATE units SET job_uuid = " FIRMLIFT_SQLITE_UUID ";"
    "CREATE TABLE outbox (unit_id INTEGER PRIMARY KEY);"
    "INSERT INTO outbox (unit_id) SELECT id FROM units;"
    "CREATE TRIGGER units_job_uuid AFTER INSERT ON units WHEN NEW.job_uuid = '' BEGIN"
    " UPDATE units SET job_uuid = " FIRMLIFT_SQLITE_UUID " WHERE id = NEW.id; END;"
    "CREATE TRIGGER units_outbox AFTER INSERT ON units BEGIN"
    " INSERT INTO outbox (unit_id) VALUES (NEW.id); END;",
};
constexpr int kVersion = static_cast<int>(sizeof kMigrations / sizeof kMigrations[0]);

// The columns of a row after its id, in the order rows are written, read
// and exported, each with its field and the value files without it read.
using Field = std::variant<std::string UnitRecord::*, int UnitRecord::*, double UnitRecord::*, bool UnitRecord::*>;
struct Column {
  const char* name;
  Field field;
  const char* missing;  // SQL value where an older file lacks the column
};
const Column kColumns[] = {
    {"started", &UnitRecord::started, "''"},
    {"ended", &UnitRecord::ended, "''"},
    {"station", &UnitRecord::station, "''"},
    {"port", &UnitRecord::port, "''"},
    {"adapter_serial", &UnitRecord::adapter_serial, "''"},
    {"adapter_by_id", &UnitRecord::adapter_by_id, "''"},
    {"image_path", &UnitRecord::image_path, "''"},
    {"image_sha256", &UnitRecord::image_sha256, "''"},
    {"job", &UnitRecord::job, "''"},
    {"ok", &UnitRecord::ok, "0"},
    {"code", &UnitRecord::code, "0"},
    {"code_name", &UnitRecord::code_name, "''"},
    {"step", &UnitRecord::step, "''"},
    {"dm_code_name", &UnitRecord::dm_code_name, "''"},
    {"duration_s", &UnitRecord::duration_s, "0"},
    {"verify", &UnitRecord::verify, "''"},
    {"retries", &UnitRecord::retries, "0"},
    {"log_file", &UnitRecord::log_file, "''"},
    {"message", &UnitRecord::message, "''"},
    {"serial_number", &UnitRecord::serial_number, "''"},
    {"firmware_before", &UnitRecord::firmware_before, "''"},
    {"firmware_after", &UnitRecord::firmware_after, "''"},
    {"state", &UnitRecord::state, "'done'"},
    {"owner", &UnitRecord::owner, "''"},
    {"attempt_failures", &UnitRecord::attempt_failures, "''"},
    {"package_version", &UnitRecord::package_version, "''"},
    {"package_signature", &UnitRecord::package_signature, "''"},
    {"host", &UnitRecord::host, "''"},
    {"job_uuid", &UnitRecord::job_uuid, "''"},
};

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

std::string Message(sqlite3* db, const std::string& what) { return what + ": " + sqlite3_errmsg(db); }

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr); }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return s_ != nullptr; }
  sqlite3_stmt* get() { return s_; }
  void Text(int i, const std::string& v) { sqlite3_bind_text(s_, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
  std::string TextAt(int i) {
    const unsigned char* t = sqlite3_column_text(s_, i);
    return t == nullptr ? "" : reinterpret_cast<const char*>(t);
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

bool Exec(sqlite3* db, const char* sql, std::string* error) {
  char* text = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &text) == SQLITE_OK) return true;
  *error = text != nullptr ? text : "SQLite error";
  sqlite3_free(text);
  return false;
}

int UserVersion(sqlite3* db) {
  Statement s(db, "PRAGMA user_version");
  return s.ok() && sqlite3_step(s.get()) == SQLITE_ROW ? sqlite3_column_int(s.get(), 0) : -1;
}

bool Migrate(sqlite3* db, std::string* error) {
  // IMMEDIATE: two programs opening a new file at once migrate one after the other.
  if (!Exec(db, "BEGIN IMMEDIATE", error)) return false;
  const int from = UserVersion(db);
  if (from < 0 || from > kVersion) {
    Exec(db, "ROLLBACK", error);
    *error = "unknown records version " + std::to_string(from) + " (a newer firmlift-cli wrote it)";
    return false;
  }
  for (int v = from; v < kVersion; ++v) {
    if (!Exec(db, kMigrations[v], error)) {
      std::string ignored;
      Exec(db, "ROLLBACK", &ignored);
      return false;
    }
  }
  const std::string set = "PRAGMA user_version = " + std::to_string(kVersion);
  if (!Exec(db, set.c_str(), error) || !Exec(db, "COMMIT", error)) {
    std::string ignored;
    Exec(db, "ROLLBACK", &ignored);
    return false;
  }
  return true;
}

// A cell a spreadsheet would take for a formula (=, +, -, @, or a tab or
// carriage return first) is kept as text: a leading apostrophe, quoted.
std::string CsvField(const std::string& v) {
  const bool formula = !v.empty() && std::string("=+-@\t\r").find(v.front()) != std::string::npos;
  if (!formula && v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = formula ? "\"'" : "\"";
  for (char c : v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// A row's value in a column as export text.
std::string ValueText(const UnitRecord& r, const Field& field) {
  return std::visit(Overload{[&](std::string UnitRecord::*m) { return r.*m; },
                             [&](int UnitRecord::*m) { return std::to_string(r.*m); },
                             [&](double UnitRecord::*m) {
                               char text[32];
                               std::snprintf(text, sizeof text, "%.3f", r.*m);
                               return std::string(text);
                             },
                             [&](bool UnitRecord::*m) { return std::string(r.*m ? "1" : "0"); }},
                    field);
}

bool ProcessGone(const std::string& owner, const std::string& host) {
  const size_t colon = owner.rfind(':');
  if (colon == std::string::npos || owner.compare(0, colon, host) != 0) return false;
  const long pid = std::strtol(owner.c_str() + colon + 1, nullptr, 10);
  return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::unique_ptr<sqlite3, int (*)(sqlite3*)> OpenFile(const std::string& path, int flags, std::string* error) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(db, sqlite3_close);
  if (rc != SQLITE_OK) {
    *error = db != nullptr ? Message(db, "cannot open the records " + path) : "cannot open the records " + path;
    owned.reset();
  }
  return owned;
}

std::string AllColumns() {
  std::string list;
  for (const Column& c : kColumns) list += std::string(list.empty() ? "" : ", ") + c.name;
  return list;
}

}  // namespace

int UnitRecords::SchemaVersion() { return kVersion; }

std::vector<std::string> UnitRecords::ColumnNames() {
  std::vector<std::string> names;
  for (const Column& c : kColumns) names.push_back(c.name);
  return names;
}

std::string UnitRecords::DefaultPath() { return plat::StateDir() + "firmlift/records.sqlite"; }

std::unique_ptr<UnitRecords> UnitRecords::Open(const std::string& path, std::string* error, int busy_ms) {
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  auto db = OpenFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
  if (!db) return nullptr;
  // Several stations may share one file; a writer waits a while for another's row.
  sqlite3_busy_timeout(db.get(), busy_ms);
  std::string why;
  // A write-ahead log: a program reading the file never holds up a row. The
  // log stays when the last writer closes, so that a user who may only read
  // the file can still open it.
  // An in-memory file (the line's rows read for `history`) has no log.
  int persist = 1;
  const bool memory = path == ":memory:";
  if ((!memory && (!Exec(db.get(), "PRAGMA journal_mode = WAL", &why) ||
                   !Exec(db.get(), "PRAGMA synchronous = FULL", &why) ||
                   sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist) != SQLITE_OK)) ||
      !Migrate(db.get(), &why)) {
    *error = "cannot use the records " + path + ": " + why;
    return nullptr;
  }
  std::unique_ptr<UnitRecords> records(new UnitRecords(db.release()));
  records->select_ = AllColumns();
  return records;
}

std::unique_ptr<UnitRecords> UnitRecords::OpenReadOnly(const std::string& path, std::string* error) {
  auto db = OpenFile(path, SQLITE_OPEN_READONLY, error);
  if (!db) return nullptr;
  sqlite3_busy_timeout(db.get(), 10000);
  const int version = UserVersion(db.get());
  if (version < 1 || version > kVersion) {
    *error = version > kVersion ? "unknown records version " + std::to_string(version) +
                                      " in " + path + " (a newer firmlift-cli wrote it)"
                                : Message(db.get(), "cannot read the records " + path);
    return nullptr;
  }
  // An older file lacks the newer columns: they read as their defaults.
  std::set<std::string> present;
  {
    Statement s(db.get(), "PRAGMA table_info(units)");
    while (s.ok() && sqlite3_step(s.get()) == SQLITE_ROW) present.insert(s.TextAt(1));
  }
  std::unique_ptr<UnitRecords> records(new UnitRecords(db.release()));
  for (const Column& c : kColumns)
    records->select_ += std::string(records->select_.empty() ? "" : ", ") + (present.count(c.name) ? c.name : c.missing);
  // A file from before the line's record has sent nothing: every closed row waits.
  if (!present.count("job_uuid"))
    records->pending_ = present.count("state") ? "SELECT id FROM units WHERE state <> 'open'" : "SELECT id FROM units";
  return records;
}

UnitRecords::~UnitRecords() { sqlite3_close(db_); }

// The one place a row is written: all of its columns, new or again.
bool UnitRecords::Write(const UnitRecord& r, bool insert, std::string* error) {
  std::string sql;
  if (insert) {
    sql = "INSERT INTO units (" + AllColumns() + ") VALUES (";
    for (size_t i = 1; i <= std::size(kColumns); ++i) sql += (i > 1 ? ",?" : "?") + std::to_string(i);
    sql += ")";
  } else {
    sql = "UPDATE units SET ";
    for (size_t i = 0; i < std::size(kColumns); ++i)
      // A row keeps the UUID the file gave it: a copy that lacks it leaves it be.
      sql += std::string(i > 0 ? ", " : "") + kColumns[i].name +
             (std::string(kColumns[i].name) == "job_uuid" ? " = coalesce(nullif(?" + std::to_string(i + 1) + ", ''), job_uuid)"
                                                          : " = ?" + std::to_string(i + 1));
    sql += " WHERE id = ?" + std::to_string(std::size(kColumns) + 1);
  }
  Statement s(db_, sql);
  if (!s.ok()) {
    *error = Message(db_, "cannot write a record");
    return false;
  }
  int i = 1;
  for (const Column& c : kColumns) {
    std::visit(Overload{[&](std::string UnitRecord::*m) { s.Text(i, r.*m); },
                        [&](int UnitRecord::*m) { sqlite3_bind_int(s.get(), i, r.*m); },
                        [&](double UnitRecord::*m) { sqlite3_bind_double(s.get(), i, r.*m); },
                        [&](bool UnitRecord::*m) { sqlite3_bind_int(s.get(), i, r.*m ? 1 : 0); }},
               c.field);
    ++i;
  }
  if (!insert) sqlite3_bind_int64(s.get(), i, r.id);
  // A single statement is a transaction of its own: the row is there whole or not at all.
  if (sqlite3_step(s.get()) != SQLITE_DONE) {
    *error = Message(db_, "cannot write a record");
    return false;
  }
  if (!insert && sqlite3_changes(db_) != 1) {
    *error = "cannot write a record: row " + std::to_string(r.id) + " is gone";
    return false;
  }
  return true;
}

bool UnitRecords::Add(UnitRecord& r, std::string* error) {
  if (!Write(r, true, error)) return false;
  r.id = sqlite3_last_insert_rowid(db_);
  if (r.job_uuid.empty()) {  // the trigger gave it one
    Statement u(db_, "SELECT job_uuid FROM units WHERE id = ?1");
    if (u.ok()) {
      sqlite3_bind_int64(u.get(), 1, r.id);
      if (sqlite3_step(u.get()) == SQLITE_ROW) r.job_uuid = u.TextAt(0);
    }
  }
  return true;
}

bool UnitRecords::Update(const UnitRecord& r, std::string* error) { return Write(r, false, error); }

int UnitRecords::CloseInterrupted(const std::string& host, std::string* error) {
  RecordFilter open;
  open.open_only = true;
  int closed = 0;
  for (UnitRecord r : Query(open, error)) {
    if (!ProcessGone(r.owner, host)) continue;
    r.state = "interrupted";
    r.ok = false;
    r.code = kExitWorkerLost;
    r.code_name = ExitName(kExitWorkerLost);
    r.message = "interrupted: the front end ended" + (r.step.empty() ? "" : " in " + r.step) +
                " without the unit's result; the unit may hold part of its firmware";
    if (!Update(r, error)) return closed;
    ++closed;
  }
  return closed;
}

std::vector<UnitRecord> UnitRecords::Query(const RecordFilter& f, std::string* error) const {
  std::string sql = "SELECT id, " + select_ + " FROM units WHERE started >= ?1";
  if (!f.port.empty()) sql += " AND port = ?2";
  if (f.failed_only) sql += " AND ok = 0";
  if (!f.station.empty()) sql += " AND station = ?3";
  if (!f.serial_number.empty()) sql += " AND serial_number = ?4";
  if (f.pending_only) sql += " AND id IN (" + pending_ + ")";
  if (f.open_only) sql += " AND state = 'open'";
  sql += " ORDER BY id";
  Statement s(db_, sql);
  std::vector<UnitRecord> rows;
  if (!s.ok()) {
    *error = Message(db_, "cannot read the records");
    return rows;
  }
  s.Text(1, f.since);
  if (!f.port.empty()) s.Text(2, f.port);
  if (!f.station.empty()) s.Text(3, f.station);
  if (!f.serial_number.empty()) s.Text(4, f.serial_number);
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    UnitRecord r;
    r.id = sqlite3_column_int64(s.get(), 0);
    int i = 1;
    for (const Column& c : kColumns) {
      std::visit(Overload{[&](std::string UnitRecord::*m) { r.*m = s.TextAt(i); },
                          [&](int UnitRecord::*m) { r.*m = sqlite3_column_int(s.get(), i); },
                          [&](double UnitRecord::*m) { r.*m = sqlite3_column_double(s.get(), i); },
                          [&](bool UnitRecord::*m) { r.*m = sqlite3_column_int(s.get(), i) != 0; }},
                 c.field);
      ++i;
    }
    rows.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) *error = Message(db_, "cannot read the records");
  return rows;
}

std::string CsvCell(const std::string& value) { return CsvField(value); }

std::string RecordsCsv(const std::vector<UnitRecord>& rows) {
  std::string out = "id";
  for (const Column& c : kColumns) out += std::string(",") + c.name;
  out += "\n";
  for (const UnitRecord& r : rows) {
    std::string line = std::to_string(r.id);
    for (const Column& c : kColumns) line += "," + CsvField(ValueText(r, c.field));
    out += line + "\n";
  }
  return out;
}

std::string RecordJsonLine(const UnitRecord& r) {
  JsonLine line;
  line.Add("id", static_cast<int64_t>(r.id));
  for (const Column& c : kColumns)
    std::visit([&](auto UnitRecord::*m) { line.Add(c.name, r.*m); }, c.field);
  return line.Text();
}

}  // namespace cli
