#pragma once
// One connection to the line's PostgreSQL server through libpq, used from
// one thread. Every wait has a deadline and ends early when `stop` is set;
// nothing here ever blocks without one. Statements take their values as
// parameters only.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "updater/records/outbox.h"

struct pg_conn;
struct pg_result;

namespace plat {
class Event;
}

namespace linerec {

using Clock = std::chrono::steady_clock;

// The connection text as the user gave it (a service name such as
// "service=line" or a connection string), checked before anything connects:
// an empty or malformed one, or one that carries a password, is refused.
// The reason, or "" when it may be used.
std::string ConnInfoRefusal(const std::string& conninfo);

class Result {
 public:
  explicit Result(pg_result* r = nullptr) : r_(r) {}
  ~Result();
  Result(Result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  Result& operator=(Result&& o) noexcept;
  int rows() const;
  int columns() const;
  std::string column_name(int c) const;
  bool is_null(int row, int c) const;
  std::string text(int row, int c) const;

 private:
  pg_result* r_;
};

class PgLink {
 public:
  // Connects within the deadline; nothing with `error` set (libpq's reason,
  // which never repeats a password) when it cannot.
  static std::unique_ptr<PgLink> Connect(const std::string& conninfo, Clock::time_point deadline,
                                         const plat::Event* stop, std::string* error);
  ~PgLink();
  PgLink(const PgLink&) = delete;
  PgLink& operator=(const PgLink&) = delete;

  // Runs one statement with its parameters ($1, $2, ...). Nothing, with
  // `error` set, when it failed, timed out or was stopped; after a failure
  // other than the statement's own error the connection is `broken()`.
  std::optional<Result> Exec(const std::string& sql, const std::vector<Value>& params, Clock::time_point deadline,
                             std::string* error);
  // Several statements without parameters (schema steps).
  bool Script(const std::string& sql, Clock::time_point deadline, std::string* error);
  bool broken() const { return broken_; }
  // The event that ends every wait early (none: only the deadlines).
  void set_stop(const plat::Event* stop) { stop_ = stop; }
  // The server's SQLSTATE of the last failed statement ("" when none).
  const std::string& last_state() const { return state_; }

 private:
  PgLink(pg_conn* c, const plat::Event* stop) : c_(c), stop_(stop) {}
  // Waits until the socket is ready for `events`; false on deadline or stop.
  bool WaitSocket(short events, Clock::time_point deadline, std::string* error);
  std::optional<Result> Collect(Clock::time_point deadline, std::string* error);

  pg_conn* c_;
  const plat::Event* stop_;
  bool broken_ = false;
  std::string state_;
};

}  // namespace linerec
