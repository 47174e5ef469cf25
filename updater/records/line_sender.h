#pragma once
// The sender: a thread of the front end that moves the station file's
// pending rows to the line's server, oldest first, and marks them delivered
// in the file once the server has them. The server down, slow or coming and
// going only delays it (back-off from 0.5 s to 30 s); flashing never waits
// for it, since every row is in the file first. A row sent twice (the file
// not marked after the server took it) is recognised by its UUID and kept
// once.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/event.h"
#include "updater/records/outbox.h"
#include "updater/records/pg_link.h"

namespace linerec {

// One statement that delivers a batch: all its rows or none. False with
// `error` set when the server did not take it.
bool DeliverBatch(PgLink& link, const RowBatch& batch, const std::string& host, Clock::time_point deadline,
                  std::string* error);

class LineSender {
 public:
  // `report` hears each change of the sender's state, in words for people,
  // on the sender's thread. `host` fills the host of rows that have none.
  LineSender(std::string conninfo, std::unique_ptr<Outbox> outbox, std::string host,
             std::function<void(const std::string&)> report);
  ~LineSender();
  LineSender(const LineSender&) = delete;
  LineSender& operator=(const LineSender&) = delete;

  void Start();
  // A row was written: deliver it when the server is reachable.
  void Notify() { wake_.Set(); }
  // Ends the thread after one last delivery of at most `drain`; whatever the
  // server did not take waits in the file for the next run.
  void Stop(std::chrono::milliseconds drain);
  // Rows the server took (repeats included) since Start.
  long delivered() const { return delivered_.load(); }

 private:
  void Main();
  // Connects when needed and delivers until nothing is pending. False on a
  // failure; `stop` (or none) ends its waits early.
  bool Round(Clock::time_point deadline, const plat::Event* stop);
  void Tell(const std::string& state);

  const std::string conninfo_;
  std::unique_ptr<Outbox> outbox_;
  const std::string host_;
  const std::function<void(const std::string&)> report_;
  std::unique_ptr<PgLink> link_;
  plat::Event stop_{true, false};
  plat::Event wake_{false, false};
  std::chrono::milliseconds drain_{0};
  std::atomic<long> delivered_{0};
  std::string told_;  // the last state reported
  std::thread thread_;
};

}  // namespace linerec
