#pragma once
// The line's record on the server: the station file's table with the same
// versioned steps, plus the host that sent a row, its UUID, the station's
// own row id and when the server received it. Everything lives in the
// schema "firmlift".
#include <string>
#include <vector>

#include "updater/records/pg_link.h"

namespace linerec {

// How many steps the server knows; equal to the station file's version in
// a consistent build.
int ServerSchemaVersion();

enum class Readiness {
  kReady,        // the tables are there, at our version or newer
  kNotAllowed,   // missing or older, and this role may not create them
  kFailed,       // the server failed (see error)
};

// Brings an empty or older database up to date when this role may create
// tables (two stations at once migrate one after the other); a role that may
// only insert and read never tries. `file_version` is the station file's.
Readiness EnsureSchema(PgLink& link, int file_version, Clock::time_point deadline, std::string* error);

// The server's columns that are not the station file's.
bool IsServerColumn(const std::string& name);
// Column names come from the station file's own list; anything but lower-case
// letters, digits and "_" is refused rather than written into a statement.
bool IsPlainColumnName(const std::string& name);
// A column whose server type is a moment (timestamptz): written from and
// read back as the file's UTC text.
bool IsMomentColumn(const std::string& name);

}  // namespace linerec
