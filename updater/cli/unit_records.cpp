#include "updater/cli/unit_records.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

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

// The columns a row writes and reads, in this order.
const char* const kColumns =
    "started, ended, station, port, adapter_serial, adapter_by_id, image_path, image_sha256, job, ok, code,"
    " code_name, step, dm_code_name, duration_s, verify, retries, log_file, message, serial_number, firmware_before,"
    " firmware_after, host, job_uuid";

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

std::string CsvField(const std::string& v) {
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

int UnitRecords::SchemaVersion() { return kVersion; }

std::vector<std::string> UnitRecords::ColumnNames() {
  std::vector<std::string> names;
  std::string all = kColumns;
  for (size_t start = 0; start <= all.size();) {
    size_t end = all.find(',', start);
    if (end == std::string::npos) end = all.size();
    std::string name = all.substr(start, end - start);
    name.erase(0, name.find_first_not_of(' '));
    if (!name.empty()) names.push_back(name);
    start = end + 1;
  }
  return names;
}

std::string UnitRecords::DefaultPath() { return plat::StateDir() + "firmlift/records.sqlite"; }

std::unique_ptr<UnitRecords> UnitRecords::Open(const std::string& path, std::string* error) {
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    *error = db != nullptr ? Message(db, "cannot open the records " + path) : "cannot open the records " + path;
    sqlite3_close(db);
    return nullptr;
  }
  // Several stations may share one file; a writer waits for another's row.
  sqlite3_busy_timeout(db, 10000);
  std::unique_ptr<UnitRecords> records(new UnitRecords(db));
  std::string why;
  if (!Exec(db, "PRAGMA synchronous = FULL", &why) || !Migrate(db, &why)) {
    *error = "cannot use the records " + path + ": " + why;
    return nullptr;
  }
  return records;
}

UnitRecords::~UnitRecords() { sqlite3_close(db_); }

bool UnitRecords::Add(UnitRecord& r, std::string* error) {
  Statement s(db_, std::string("INSERT INTO units (") + kColumns +
                       ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22,?23,?24)");
  if (!s.ok()) {
    *error = Message(db_, "cannot write a record");
    return false;
  }
  int i = 1;
  for (const std::string* v : {&r.started, &r.ended, &r.station, &r.port, &r.adapter_serial, &r.adapter_by_id,
                               &r.image_path, &r.image_sha256, &r.job})
    s.Text(i++, *v);
  sqlite3_bind_int(s.get(), i++, r.ok ? 1 : 0);
  sqlite3_bind_int(s.get(), i++, r.code);
  for (const std::string* v : {&r.code_name, &r.step, &r.dm_code_name}) s.Text(i++, *v);
  sqlite3_bind_double(s.get(), i++, r.duration_s);
  s.Text(i++, r.verify);
  sqlite3_bind_int(s.get(), i++, r.retries);
  for (const std::string* v :
       {&r.log_file, &r.message, &r.serial_number, &r.firmware_before, &r.firmware_after, &r.host, &r.job_uuid})
    s.Text(i++, *v);
  // A single statement is a transaction of its own: the row is there whole or not at all.
  if (sqlite3_step(s.get()) != SQLITE_DONE) {
    *error = Message(db_, "cannot write a record");
    return false;
  }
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

std::vector<UnitRecord> UnitRecords::Query(const RecordFilter& f, std::string* error) const {
  std::string sql = std::string("SELECT id, ") + kColumns + " FROM units WHERE started >= ?1";
  if (!f.port.empty()) sql += " AND port = ?2";
  if (f.failed_only) sql += " AND ok = 0";
  if (!f.station.empty()) sql += " AND station = ?3";
  if (!f.serial_number.empty()) sql += " AND serial_number = ?4";
  if (f.pending_only) sql += " AND id IN (SELECT unit_id FROM outbox)";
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
    for (std::string* v : {&r.started, &r.ended, &r.station, &r.port, &r.adapter_serial, &r.adapter_by_id,
                           &r.image_path, &r.image_sha256, &r.job})
      *v = s.TextAt(i++);
    r.ok = sqlite3_column_int(s.get(), i++) != 0;
    r.code = sqlite3_column_int(s.get(), i++);
    for (std::string* v : {&r.code_name, &r.step, &r.dm_code_name}) *v = s.TextAt(i++);
    r.duration_s = sqlite3_column_double(s.get(), i++);
    r.verify = s.TextAt(i++);
    r.retries = sqlite3_column_int(s.get(), i++);
    for (std::string* v :
         {&r.log_file, &r.message, &r.serial_number, &r.firmware_before, &r.firmware_after, &r.host, &r.job_uuid})
      *v = s.TextAt(i++);
    rows.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) *error = Message(db_, "cannot read the records");
  return rows;
}

std::string CsvCell(const std::string& value) { return CsvField(value); }

std::string RecordsCsv(const std::vector<UnitRecord>& rows) {
  std::string out = std::string("id,") + kColumns + "\n";
  // The column list has ", " between names; CSV wants ",".
  for (size_t p; (p = out.find(", ")) != std::string::npos;) out.erase(p + 1, 1);
  for (const UnitRecord& r : rows) {
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", r.duration_s);
    const std::string fields[] = {std::to_string(r.id), r.started, r.ended, r.station, r.port, r.adapter_serial,
                                  r.adapter_by_id, r.image_path, r.image_sha256, r.job, r.ok ? "1" : "0",
                                  std::to_string(r.code), r.code_name, r.step, r.dm_code_name, duration, r.verify,
                                  std::to_string(r.retries), r.log_file, r.message, r.serial_number,
                                  r.firmware_before, r.firmware_after, r.host, r.job_uuid};
    std::string line;
    for (const std::string& f : fields) line += (line.empty() ? "" : ",") + CsvField(f);
    out += line + "\n";
  }
  return out;
}

std::string RecordJsonLine(const UnitRecord& r) {
  JsonLine line;
  line.Add("id", static_cast<int64_t>(r.id)).Add("started", r.started).Add("ended", r.ended)
      .Add("station", r.station).Add("port", r.port).Add("adapter_serial", r.adapter_serial)
      .Add("adapter_by_id", r.adapter_by_id).Add("image_path", r.image_path).Add("image_sha256", r.image_sha256)
      .Add("job", r.job).Add("ok", r.ok).Add("code", r.code).Add("code_name", r.code_name).Add("step", r.step)
      .Add("dm_code_name", r.dm_code_name).Add("duration_s", r.duration_s).Add("verify", r.verify)
      .Add("retries", r.retries).Add("log_file", r.log_file).Add("message", r.message)
      .Add("serial_number", r.serial_number).Add("firmware_before", r.firmware_before)
      .Add("firmware_after", r.firmware_after).Add("host", r.host).Add("job_uuid", r.job_uuid);
  return line.Text();
}

}  // namespace cli
