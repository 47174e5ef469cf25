#include "updater/records/line_schema.h"

namespace linerec {
namespace {

// Step n brings the server from version n to n + 1, as the station file's
// step n does the file. The file's columns keep their names; moments are
// timestamptz here, so that the line's queries can count by the hour.
const char* const kSteps[] = {
    "CREATE TABLE firmlift.units ("
    " id BIGSERIAL PRIMARY KEY,"
    " job_uuid UUID NOT NULL UNIQUE,"
    " station_row BIGINT NOT NULL,"
    " received TIMESTAMPTZ NOT NULL DEFAULT now(),"
    " started TIMESTAMPTZ, ended TIMESTAMPTZ, station TEXT NOT NULL, port TEXT NOT NULL,"
    " adapter_serial TEXT NOT NULL, adapter_by_id TEXT NOT NULL,"
    " image_path TEXT NOT NULL, image_sha256 TEXT NOT NULL, job TEXT NOT NULL,"
    " ok INTEGER NOT NULL, code INTEGER NOT NULL, code_name TEXT NOT NULL, step TEXT NOT NULL,"
    " dm_code_name TEXT NOT NULL, duration_s DOUBLE PRECISION NOT NULL, verify TEXT NOT NULL,"
    " retries INTEGER NOT NULL, log_file TEXT NOT NULL, message TEXT NOT NULL);"
    "CREATE INDEX units_started ON firmlift.units (started);"
    "CREATE INDEX units_station ON firmlift.units (station, started);",
    "ALTER TABLE firmlift.units ADD COLUMN serial_number TEXT NOT NULL DEFAULT '',"
    " ADD COLUMN firmware_before TEXT NOT NULL DEFAULT '', ADD COLUMN firmware_after TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX units_serial ON firmlift.units (serial_number);",
    // Rows arrive closed: "done" or "interrupted".
    "ALTER TABLE firmlift.units ADD COLUMN state TEXT NOT NULL DEFAULT 'done',"
    " ADD COLUMN owner TEXT NOT NULL DEFAULT '', ADD COLUMN attempt_failures TEXT NOT NULL DEFAULT '',"
    " ADD COLUMN package_version TEXT NOT NULL DEFAULT '', ADD COLUMN package_signature TEXT NOT NULL DEFAULT '';",
    // The file's step adds the host and the UUID; the UUID is here since the first.
    "ALTER TABLE firmlift.units ADD COLUMN host TEXT NOT NULL DEFAULT '';",
};
constexpr int kVersion = static_cast<int>(sizeof kSteps / sizeof kSteps[0]);

// Any number of stations may connect to an empty database at once. The
// lock is the session's and taken before the transaction begins, so that
// the transaction sees what the one before it made.
constexpr const char* kMigrationLock = "SELECT pg_advisory_lock(7310342051)";
constexpr const char* kMigrationUnlock = "SELECT pg_advisory_unlock(7310342051)";

std::optional<int> ServerVersion(PgLink& link, Clock::time_point deadline, std::string* error) {
  const auto r = link.Exec("SELECT coalesce(max(version), 0) FROM firmlift.schema_version", {}, deadline, error);
  if (!r || r->rows() != 1) return std::nullopt;
  return std::stoi(r->text(0, 0));
}

Readiness Migrate(PgLink& link, Clock::time_point deadline, std::string* error) {
  std::string ignored;
  if (!link.Script(kMigrationLock, deadline, error)) return Readiness::kFailed;
  const auto fail = [&]() {
    if (!link.broken()) link.Script(std::string("ROLLBACK;") + kMigrationUnlock, deadline, &ignored);
    return Readiness::kFailed;
  };
  if (!link.Script("BEGIN", deadline, error)) return fail();
  // The schema may be the script's, owned by this role in a database where it
  // may not create schemas: made only when missing.
  const auto missing = link.Exec("SELECT to_regnamespace('firmlift') IS NULL", {}, deadline, error);
  if (!missing || (missing->text(0, 0) == "t" && !link.Script("CREATE SCHEMA firmlift", deadline, error)) ||
      !link.Script("CREATE TABLE IF NOT EXISTS firmlift.schema_version (version INTEGER NOT NULL)", deadline, error))
    return fail();
  const auto from = ServerVersion(link, deadline, error);
  if (!from) return fail();
  for (int v = *from; v < kVersion; ++v)
    if (!link.Script(kSteps[v], deadline, error)) return fail();
  if (*from < kVersion &&
      (!link.Script("DELETE FROM firmlift.schema_version", deadline, error) ||
       !link.Exec("INSERT INTO firmlift.schema_version (version) VALUES ($1)", {std::to_string(kVersion)}, deadline,
                  error)))
    return fail();
  if (!link.Script("COMMIT", deadline, error)) return fail();
  link.Script(kMigrationUnlock, deadline, &ignored);
  return Readiness::kReady;
}

}  // namespace

int ServerSchemaVersion() { return kVersion; }

bool IsServerColumn(const std::string& name) { return name == "id" || name == "station_row" || name == "received"; }

bool IsPlainColumnName(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

bool IsMomentColumn(const std::string& name) { return name == "started" || name == "ended"; }

Readiness EnsureSchema(PgLink& link, int file_version, Clock::time_point deadline, std::string* error) {
  if (file_version != kVersion) {
    *error = "this firmlift-cli's line schema has " + std::to_string(kVersion) + " steps, its records file " +
             std::to_string(file_version);
    return Readiness::kFailed;
  }
  const auto r = link.Exec(
      "SELECT to_regclass('firmlift.schema_version') IS NOT NULL,"
      " CASE WHEN to_regnamespace('firmlift') IS NULL THEN has_database_privilege(current_database(), 'CREATE')"
      " ELSE has_schema_privilege('firmlift', 'CREATE') END",
      {}, deadline, error);
  if (!r || r->rows() != 1) return Readiness::kFailed;
  const bool exists = r->text(0, 0) == "t";
  const bool may_create = r->text(0, 1) == "t";
  int version = 0;
  if (exists) {
    const auto v = ServerVersion(link, deadline, error);
    if (!v) return Readiness::kFailed;
    version = *v;
  }
  // A newer server only adds columns with defaults: an older station may go on.
  if (version >= kVersion) return Readiness::kReady;
  if (!may_create) {
    *error = "the line's records on the server are at version " + std::to_string(version) + ", this firmlift-cli needs " +
             std::to_string(kVersion) + ", and this role may not create tables: connect once with the owner's role "
             "(docs/production.md, a line of stations)";
    return Readiness::kNotAllowed;
  }
  return Migrate(link, deadline, error);
}

}  // namespace linerec
