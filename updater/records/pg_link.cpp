/*
 * Wraps libpq's non-blocking interface so that waits for the socket end at a deadline or when a
 * stop event is set. Connect drives the handshake; Exec and Script each send one request and leave
 * it to Collect to flush it and read every result. A refused statement leaves the link usable,
 * whereas a timeout, a stop or a lost connection marks it broken, and it then sends nothing more.
 * Result owns the libpq answer.
 */
#include "updater/records/pg_link.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>

#include "platform/event.h"

namespace linerec {
namespace {

// libpq's texts end in a line feed; one line reads better in a message.
std::string OneLine(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  for (char& c : s)
    if (c == '\n' || c == '\t') c = ' ';
  return s.empty() ? "unknown libpq error" : s;
}

}  // namespace

// Returns "" when the text is acceptable. Parsing does not connect, and only options named in the
// string itself carry a value, so a password kept elsewhere is not refused.
std::string ConnInfoRefusal(const std::string& conninfo) {
  if (conninfo.empty()) return "empty --records-server (want a service such as service=line, or a connection string)";
  char* why = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &why);
  if (options == nullptr) {
    const std::string reason = why != nullptr ? OneLine(why) : "out of memory";
    PQfreemem(why);
    return "bad --records-server: " + reason;
  }
  std::string refusal;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
    if (std::string(o->keyword) == "password" && o->val != nullptr && o->val[0] != '\0')
      refusal = "--records-server holds a password, which every user of the machine could read: keep it in "
                "~/.pgpass or the service file";
  PQconninfoFree(options);
  return refusal;
}

Result::~Result() { PQclear(r_); }
// The old answer is freed before the new one is taken over, and the source is left null so that it
// is not freed twice. Assigning to itself must change nothing.
Result& Result::operator=(Result&& o) noexcept {
  if (this != &o) {
    PQclear(r_);
    r_ = o.r_;
    o.r_ = nullptr;
  }
  return *this;
}
// A Result may hold no answer at all, see the end of Collect; it then counts as zero rows and
// columns.
int Result::rows() const { return r_ != nullptr ? PQntuples(r_) : 0; }
int Result::columns() const { return r_ != nullptr ? PQnfields(r_) : 0; }
std::string Result::column_name(int c) const { return PQfname(r_, c); }
bool Result::is_null(int row, int c) const { return PQgetisnull(r_, row, c) != 0; }
// A NULL reads as "" here, so a caller that must tell the two apart asks is_null first.
std::string Result::text(int row, int c) const {
  return std::string(PQgetvalue(r_, row, c), static_cast<size_t>(PQgetlength(r_, row, c)));
}

std::unique_ptr<PgLink> PgLink::Connect(const std::string& conninfo, Clock::time_point deadline,
                                        const plat::Event* stop, std::string* error) {
  // Ours come first, so the user's text overrides them; keepalives find a
  // cut TCP connection that would otherwise look idle for hours.
  const char* keys[] = {"application_name", "keepalives", "keepalives_idle", "keepalives_interval",
                        "keepalives_count", "dbname", nullptr};
  const char* values[] = {"firmlift-cli", "1", "10", "5", "3", conninfo.c_str(), nullptr};
  // The 1 makes libpq expand `dbname` as a connection string; without it the whole text would be
  // taken as a database name.
  pg_conn* c = PQconnectStartParams(keys, values, 1);
  if (c == nullptr) {
    *error = "out of memory";
    return nullptr;
  }
  // Owned from here on, so each early return below also closes the connection.
  std::unique_ptr<PgLink> link(new PgLink(c, stop));
  if (PQstatus(c) == CONNECTION_BAD) {
    *error = OneLine(PQerrorMessage(c));
    return nullptr;
  }
  // libpq wants the first wait to be for writing, before PQconnectPoll is called at all.
  for (PostgresPollingStatusType s = PGRES_POLLING_WRITING;;) {
    if (s == PGRES_POLLING_OK) break;
    if (s == PGRES_POLLING_FAILED) {
      *error = OneLine(PQerrorMessage(c));
      return nullptr;
    }
    if (!link->WaitSocket(s == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline, error)) {
      *error = "cannot connect: " + *error;
      return nullptr;
    }
    s = PQconnectPoll(c);
  }
  // The server's notices ("... already exists, skipping") are not the
  // station's business, and its text would reach the terminal unchecked.
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  // Keeps a large batch from blocking in the send, out of reach of deadline and stop; Collect
  // flushes what is left over.
  if (PQsetnonblocking(c, 1) != 0) {
    *error = OneLine(PQerrorMessage(c));
    return nullptr;
  }
  return link;
}

PgLink::~PgLink() { PQfinish(c_); }

bool PgLink::WaitSocket(short events, Clock::time_point deadline, std::string* error) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      *error = "the server did not answer in time";
      return false;
    }
    // The socket is asked for anew each time, since libpq may change it while connecting.
    pollfd fds[2] = {{PQsocket(c_), events, 0}, {stop_ != nullptr ? stop_->PollFd() : -1, POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[0].fd < 0) {
      *error = "the connection is gone";
      return false;
    }
    // Looked at before the socket, so a stop wins even when an answer is ready.
    if ((fds[1].revents & POLLIN) != 0) {
      *error = "stopped";
      return false;
    }
    // Errors and hang-ups count as ready too; the libpq call that follows reports them.
    if (fds[0].revents != 0) return true;
  }
}

std::optional<Result> PgLink::Collect(Clock::time_point deadline, std::string* error) {
  state_.clear();
  for (;;) {
    const int f = PQflush(c_);
    if (f == 0) break;
    // Waits for both directions: a server that is itself blocked sending would not read the rest
    // of the request until its output is taken in.
    if (f < 0 || !WaitSocket(POLLIN | POLLOUT, deadline, error)) {
      if (f < 0) *error = OneLine(PQerrorMessage(c_));
      broken_ = true;
      return std::nullopt;
    }
    if (PQconsumeInput(c_) == 0) {
      *error = OneLine(PQerrorMessage(c_));
      broken_ = true;
      return std::nullopt;
    }
  }
  std::optional<Result> last;
  std::string failure;
  for (;;) {
    while (PQisBusy(c_) != 0) {
      if (!WaitSocket(POLLIN, deadline, error) || PQconsumeInput(c_) == 0) {
        if (error->empty()) *error = OneLine(PQerrorMessage(c_));
        // The answer may still arrive later and would be taken for that of the next request, so
        // the link is given up.
        broken_ = true;
        return std::nullopt;
      }
    }
    // Has to be called until it returns null, even after an error, or libpq refuses the next
    // request. The last good result and the first error are kept; with any error the whole call
    // fails.
    pg_result* r = PQgetResult(c_);
    if (r == nullptr) break;
    const ExecStatusType s = PQresultStatus(r);
    if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) {
      last.emplace(r);
    } else {
      if (failure.empty()) {
        failure = OneLine(PQresultErrorMessage(r));
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        state_ = state != nullptr ? state : "";
      }
      PQclear(r);
    }
  }
  if (PQstatus(c_) == CONNECTION_BAD) {
    broken_ = true;
    if (failure.empty()) failure = OneLine(PQerrorMessage(c_));
  }
  if (!failure.empty()) {
    *error = failure;
    return std::nullopt;
  }
  if (!last) last.emplace(nullptr);
  return last;
}

// Values go as text with types left to the server, and an empty optional becomes SQL NULL. This
// protocol takes one statement per call; several together need Script.
std::optional<Result> PgLink::Exec(const std::string& sql, const std::vector<Value>& params,
                                   Clock::time_point deadline, std::string* error) {
  std::vector<const char*> values;
  for (const Value& v : params) values.push_back(v ? v->c_str() : nullptr);
  if (broken_ || PQsendQueryParams(c_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                   nullptr, 0) == 0) {
    *error = OneLine(PQerrorMessage(c_));
    broken_ = true;
    return std::nullopt;
  }
  return Collect(deadline, error);
}

// Takes several statements separated by semicolons but no parameters. Without a BEGIN of their own
// they run as one transaction. Rows they return are dropped.
bool PgLink::Script(const std::string& sql, Clock::time_point deadline, std::string* error) {
  if (broken_ || PQsendQuery(c_, sql.c_str()) == 0) {
    *error = OneLine(PQerrorMessage(c_));
    broken_ = true;
    return false;
  }
  return Collect(deadline, error).has_value();
}

}  // namespace linerec
