/*
 * A background thread takes batches from the outbox, inserts them on the server and then marks
 * them delivered, in that order, so that a failure in between repeats rows instead of losing them.
 * Main alternates rounds of delivery with waits, and Round makes or replaces the link as needed.
 * The link and the last reported state are touched only on that thread while it runs; other
 * threads reach it through the two events. Stop sets the drain time, signals and joins.
 */
#include "updater/records/line_sender.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "updater/records/line_schema.h"

namespace linerec {
namespace {

// Every value is a parameter of one statement, and PostgreSQL takes at most 65535 of them: 200
// rows leave room for 327 columns.
constexpr size_t kBatch = 200;
constexpr auto kConnectTime = std::chrono::seconds(10);
constexpr auto kBatchTime = std::chrono::seconds(30);
constexpr auto kFirstBackOff = std::chrono::milliseconds(500);
constexpr auto kLongestBackOff = std::chrono::milliseconds(30000);
// Rows written by another program into a shared file are found this often.
constexpr auto kIdleLook = std::chrono::milliseconds(30000);

// Waits until `a` or `b` is set or the time passes; true when one was set.
bool WaitEither(const plat::Event& a, const plat::Event* b, std::chrono::milliseconds time) {
  // poll skips a negative descriptor, so a missing `b` needs no case of its own.
  pollfd fds[2] = {{a.PollFd(), POLLIN, 0}, {b != nullptr ? b->PollFd() : -1, POLLIN, 0}};
  const auto end = Clock::now() + time;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    const int n = ::poll(fds, 2, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

}  // namespace

// A single INSERT is atomic by itself, so no transaction is opened. Rows whose job_uuid the server
// already has are passed over, and the result is still true, which lets the caller mark them
// delivered.
bool DeliverBatch(PgLink& link, const RowBatch& batch, const std::string& host, Clock::time_point deadline,
                  std::string* error) {
  if (batch.rows.empty()) return true;
  std::string names, one;
  std::vector<size_t> used;  // which of the batch's columns go to the server
  for (size_t c = 0; c < batch.columns.size(); ++c) {
    const std::string& name = batch.columns[c];
    // station_row and received are refused as file columns: the first is filled from the file's
    // "id", the second by the server.
    if (name != "id" && (IsServerColumn(name) || !IsPlainColumnName(name))) {
      *error = "refused column name in the records file: " + name;
      return false;
    }
    used.push_back(c);
    names += (names.empty() ? "" : ", ") + (name == "id" ? std::string("station_row") : name);
  }
  std::string sql = "INSERT INTO firmlift.units (" + names + ") VALUES ";
  std::vector<Value> params;
  for (size_t r = 0; r < batch.rows.size(); ++r) {
    std::string tuple;
    for (size_t c : used) {
      Value v = batch.rows[r][c];
      if (batch.columns[c] == "host" && (!v || v->empty())) v = host;
      params.push_back(std::move(v));
      // Numbers run on through all rows: with three columns the first row uses $1 to $3, the
      // second $4 to $6.
      const std::string p = "$" + std::to_string(params.size());
      tuple += (tuple.empty() ? "" : ", ") +
               (IsMomentColumn(batch.columns[c]) ? "NULLIF(" + p + ", '')::timestamptz" : p);
    }
    sql += (r == 0 ? "(" : ", (") + tuple + ")";
  }
  sql += " ON CONFLICT (job_uuid) DO NOTHING";
  return link.Exec(sql, params, deadline, error).has_value();
}

LineSender::LineSender(std::string conninfo, std::unique_ptr<Outbox> outbox, std::string host,
                       std::function<void(const std::string&)> report)
    : conninfo_(std::move(conninfo)), outbox_(std::move(outbox)), host_(std::move(host)), report_(std::move(report)) {}

// Joins without a last delivery; destroying a std::thread that is still joinable would end the
// program.
LineSender::~LineSender() { Stop(std::chrono::milliseconds(0)); }

void LineSender::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Main(); });
}

void LineSender::Stop(std::chrono::milliseconds drain) {
  if (!thread_.joinable()) return;
  // Set before the signal, because Main reads it as soon as it sees the stop.
  drain_ = drain;
  stop_.Set();
  thread_.join();
}

void LineSender::Tell(const std::string& state) {
  // Repeated failures with the same text are reported once; a different error text counts as a new
  // state.
  if (state == told_) return;
  told_ = state;
  if (report_) report_(state);
}

bool LineSender::Round(Clock::time_point deadline, const plat::Event* stop) {
  std::string error;
  if (link_ && link_->broken()) link_.reset();
  if (!link_) {
    link_ = PgLink::Connect(conninfo_, std::min(deadline, Clock::now() + kConnectTime), stop, &error);
    const Readiness ready =
        link_ ? EnsureSchema(*link_, outbox_->SchemaVersion(), std::min(deadline, Clock::now() + kBatchTime), &error)
              : Readiness::kFailed;
    if (ready != Readiness::kReady) {
      link_.reset();
      Tell("the line's record server cannot be used (" + error + "); rows wait in the records file");
      return false;
    }
  }
  // A link kept from an earlier round still watches that round's stop event. In the last delivery
  // that event is already set and would cut every wait short.
  link_->set_stop(stop);
  for (;;) {
    RowBatch batch;
    if (!outbox_->Pending(kBatch, &batch, &error)) {
      Tell("cannot read the records file for the line's server: " + error);
      return false;
    }
    if (batch.rows.empty()) {
      // Only a failure that was reported earlier is followed by this message. Clearing the state
      // lets the same failure be reported again next time.
      if (!told_.empty() && report_) report_("the line's record server takes rows again");
      told_.clear();
      return true;
    }
    if (!DeliverBatch(*link_, batch, host_, std::min(deadline, Clock::now() + kBatchTime), &error)) {
      // A broken link is made again; a refused statement stays refused until
      // someone looks, and the rows stay in the file.
      Tell("the line's record server did not take rows (" + error + "); they wait in the records file");
      return false;
    }
    delivered_ += static_cast<long>(batch.rows.size());
    if (!outbox_->Delivered(batch.ids, &error)) {
      Tell("cannot mark rows delivered in the records file: " + error);
      return false;
    }
  }
}

void LineSender::Main() {
  auto back_off = kFirstBackOff;
  while (!stop_.IsSet()) {
    if (Round(Clock::now() + std::chrono::hours(1), &stop_)) {
      back_off = kFirstBackOff;
      WaitEither(stop_, &wake_, kIdleLook);
      // A Notify during the round leaves the event set, so the wait ends at once. Resetting before
      // the next round reads the file means that a row written before its Notify is not missed.
      wake_.Reset();
    } else {
      // New rows do not shorten this wait, only a stop does. The pauses run 0.5, 1, 2, 4, 8, 16
      // and then 30 seconds.
      WaitEither(stop_, nullptr, back_off);
      back_off = std::min(back_off * 2, kLongestBackOff);
    }
  }
  // One last delivery, bounded; a link cut by the stop is made again.
  if (drain_.count() > 0) Round(Clock::now() + drain_, nullptr);
  link_.reset();
}

}  // namespace linerec
