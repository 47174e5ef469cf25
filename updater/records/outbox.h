#pragma once
// Rows as the line's record moves them: named columns, each value as text
// (or none), taken from a station's file and handed back once delivered.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace linerec {

using Value = std::optional<std::string>;

struct RowBatch {
  std::vector<std::string> columns;       // the same for every row
  std::vector<int64_t> ids;               // the station file's row ids
  std::vector<std::vector<Value>> rows;  // one value per column
};

// The station's side of the queue: its own file holds what is still to go.
class Outbox {
 public:
  virtual ~Outbox() = default;
  // The oldest rows not delivered yet, at most `limit`.
  virtual bool Pending(size_t limit, RowBatch* out, std::string* error) = 0;
  // These rows are on the server now.
  virtual bool Delivered(const std::vector<int64_t>& ids, std::string* error) = 0;
  // The schema version of the station's file (the server follows it).
  virtual int SchemaVersion() const = 0;
};

}  // namespace linerec
