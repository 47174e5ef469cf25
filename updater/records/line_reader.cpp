/*
 * Builds one SELECT over firmlift.units, runs it through the link and copies the answer into a
 * RowBatch. Filter values travel as parameters, while column names, which cannot, must pass
 * IsPlainColumnName first. An empty filter field switches its condition off.
 */
#include "updater/records/line_reader.h"

#include "updater/records/line_schema.h"

namespace linerec {

bool ReadLine(PgLink& link, const std::vector<std::string>& columns, const LineFilter& f, Clock::time_point deadline,
              RowBatch* out, std::string* error) {
  // The row id always comes first, whatever the caller's order, because the ids are read from
  // column 0 below.
  std::string list = "id";
  for (const std::string& c : columns) {
    if (c == "id") continue;
    if (!IsPlainColumnName(c)) {
      *error = "refused column name: " + c;
      return false;
    }
    const std::string name = "\"" + c + "\"";
    // A NULL moment becomes an empty text. The alias keeps the column's own name, which is taken
    // from the result's header afterwards.
    list += ", " + (IsMomentColumn(c)
                        ? "coalesce(to_char(" + name + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), '') AS " + name
                        : name);
  }
  // The NULLIF is needed although $1 = '' stands before it: SQL does not promise to evaluate OR
  // from left to right, and casting '' to timestamptz is an error.
  const std::string sql = "SELECT " + list +
                          " FROM firmlift.units"
                          " WHERE ($1 = '' OR started >= NULLIF($1, '')::timestamptz)"
                          " AND ($2 = '' OR port = $2) AND ($3 = '' OR station = $3)"
                          " AND ($4 = '' OR serial_number = $4) AND ($5 = '0' OR ok = 0)"
                          " ORDER BY id";
  const auto r = link.Exec(sql, {f.since, f.port, f.station, f.serial_number, f.failed_only ? "1" : "0"}, deadline,
                           error);
  if (!r) return false;
  out->columns.clear();
  for (int c = 0; c < r->columns(); ++c) out->columns.push_back(r->column_name(c));
  for (int row = 0; row < r->rows(); ++row) {
    std::vector<Value> values;
    for (int c = 0; c < r->columns(); ++c)
      values.push_back(r->is_null(row, c) ? Value() : Value(r->text(row, c)));
    out->ids.push_back(std::stoll(r->text(row, 0)));
    out->rows.push_back(std::move(values));
  }
  return true;
}

}  // namespace linerec
