// The station file as the line's outbox: a row waits in the table "outbox"
// (filled by a trigger with every insert) until the line's server has it.
#include <sqlite3.h>

#include "updater/cli/unit_records.h"

namespace cli {
namespace {

// Lets Stmt finalize its statement on every way out of a function, early error returns included.
struct Finalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, Finalize>;

// An empty Stmt means that the SQL did not compile; the reason stays in the connection for Failed
// to read.
Stmt Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
  return Stmt(s);
}

// Returns false so that callers can write "return Failed(...)". It must run before the next call
// on db, which could replace the message.
bool Failed(sqlite3* db, const std::string& what, std::string* error) {
  *error = what + ": " + sqlite3_errmsg(db);
  return false;
}

// The id comes first, so PendingRows can read it from column 0.
std::string ColumnList() {
  std::string list = "id";
  for (const std::string& c : UnitRecords::ColumnNames()) list += ", " + c;
  return list;
}

}  // namespace

// Fills the batch with up to limit waiting rows, lowest ids first. Nothing is removed here: a row
// waits until MarkDelivered is called with its id, so an interrupted delivery can be repeated.
bool UnitRecords::PendingRows(size_t limit, linerec::RowBatch* out, std::string* error) {
  Stmt s = Prepare(db_, "SELECT " + ColumnList() +
                            " FROM units WHERE id IN (" + pending_ + ") ORDER BY id LIMIT ?1");
  if (!s) return Failed(db_, "cannot read the pending rows", error);
  sqlite3_bind_int64(s.get(), 1, static_cast<sqlite3_int64>(limit));
  out->columns.clear();
  const int n = sqlite3_column_count(s.get());
  for (int c = 0; c < n; ++c) out->columns.push_back(sqlite3_column_name(s.get(), c));
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    std::vector<linerec::Value> values;
    for (int c = 0; c < n; ++c) {
      const unsigned char* t = sqlite3_column_text(s.get(), c);
      // Values travel as text whatever their type in the file, and SQL NULL becomes an empty
      // Value. The byte count is asked for after the text, since reading as text may convert the
      // column and change its size.
      values.push_back(t == nullptr ? linerec::Value()
                                    : linerec::Value(std::string(reinterpret_cast<const char*>(t),
                                                                 static_cast<size_t>(sqlite3_column_bytes(s.get(), c)))));
    }
    out->ids.push_back(sqlite3_column_int64(s.get(), 0));
    out->rows.push_back(std::move(values));
  }
  // The loop also stops on an error, so only SQLITE_DONE means that the rows were read to the end.
  return rc == SQLITE_DONE || Failed(db_, "cannot read the pending rows", error);
}

// Takes the rows out of the waiting table only; the units themselves stay. For ids 3 and 7 the
// bound text is [3,7], which json_each turns back into rows.
bool UnitRecords::MarkDelivered(const std::vector<int64_t>& ids, std::string* error) {
  if (ids.empty()) return true;
  // One statement, so one short write; the ids travel as a JSON array.
  std::string list = "[";
  for (int64_t id : ids) list += (list.size() > 1 ? "," : "") + std::to_string(id);
  list += "]";
  Stmt s = Prepare(db_, "DELETE FROM outbox WHERE unit_id IN (SELECT value FROM json_each(?1))");
  if (!s) return Failed(db_, "cannot mark rows delivered", error);
  sqlite3_bind_text(s.get(), 1, list.c_str(), static_cast<int>(list.size()), SQLITE_TRANSIENT);
  return sqlite3_step(s.get()) == SQLITE_DONE || Failed(db_, "cannot mark rows delivered", error);
}

// Copies a batch into units in one transaction, so a row that fails leaves none of the batch
// behind. Columns are matched by name, so their order in the batch does not matter.
bool UnitRecords::AddRows(const linerec::RowBatch& rows, std::string* error) {
  // Only the file's own columns, by name; the server's others stay behind.
  const std::vector<std::string> names = ColumnNames();
  std::vector<int> from;  // batch column of each file column, -1 when missing
  std::string sql = "INSERT INTO units (id", marks = "?1";
  int id_at = -1;
  for (size_t c = 0; c < rows.columns.size(); ++c)
    if (rows.columns[c] == "id") id_at = static_cast<int>(c);
  for (const std::string& n : names) {
    int at = -1;
    for (size_t c = 0; c < rows.columns.size(); ++c)
      if (rows.columns[c] == n) at = static_cast<int>(c);
    if (at < 0) continue;
    from.push_back(at);
    sql += ", " + n;
    // Parameter 1 is the id, so the first matched column gets ?2; the bind loop below uses the
    // same offset with k + 2.
    marks += ",?" + std::to_string(from.size() + 1);
  }
  if (id_at < 0) {
    *error = "rows without an id";
    return false;
  }
  Stmt s = Prepare(db_, sql + ") VALUES (" + marks + ")");
  if (!s) return Failed(db_, "cannot copy rows", error);
  sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
  for (const auto& row : rows.rows) {
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(s.get());
    const auto bind = [&](int i, const linerec::Value& v) {
      if (v) sqlite3_bind_text(s.get(), i, v->c_str(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
      else sqlite3_bind_null(s.get(), i);
    };
    bind(1, row[static_cast<size_t>(id_at)]);
    for (size_t k = 0; k < from.size(); ++k) bind(static_cast<int>(k) + 2, row[static_cast<size_t>(from[k])]);
    if (sqlite3_step(s.get()) != SQLITE_DONE) {
      // The message is taken before the rollback, which would replace it.
      Failed(db_, "cannot copy rows", error);
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }
  }
  return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK || Failed(db_, "cannot copy rows", error);
}

}  // namespace cli
