#pragma once
// The network-driver layer over one link: raw or framed messages, the receive
// state machine behind the status values, the send lock, the transfer rate.
// Called from one thread at a time; the link's receive thread completes the
// ECBs registered here.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "serlink/link/link_procedure.h"
#include "serlink/net/driver_info.h"

namespace serlink {

// What the configuration selects for the link (set by NetSelectParams).
struct NetSettings {
  uint32_t port = 2;
  uint32_t baud = 9600;
  uint32_t char_delay_ms = 200;
  uint32_t ack_delay_ms = 1000;
  uint32_t nak_wait_ms = 150;
  bool raw_setting = true;
  uint32_t send_lock_ms = 0;
  bool beep = false;
  std::string device{};  // a device path from the module ini; replaces the port number
};

class NetDriver {
 public:
  // `beep` sounds when a send has to wait for the send lock (beep flag on).
  explicit NetDriver(LinkProcedure& link, std::function<void()> beep = {});
  NetDriver(const NetDriver&) = delete;
  NetDriver& operator=(const NetDriver&) = delete;

  NetSettings& settings() { return settings_; }
  const DriverInfo& info() const { return info_; }
  bool raw_mode() const { return raw_; }

  int Initialize(int32_t mode, void** info);
  int ShutDown(int32_t mode);
  int SendData(const uint8_t* message, int32_t length, int32_t type);
  int RecData(uint8_t* buffer, int32_t size, int32_t type, int32_t limit_ms);
  // May wait a few milliseconds for the reception to move on; the answer is
  // the status at return.
  int GetRxStatus();
  int32_t RestartRxTimeOut(int32_t limit_ms);
  // Bytes the last message handed to the caller brought; -1 while none has
  // arrived since the buffer was registered.
  int32_t RxCount() const { return rx_count_; }

  // Messages that arrived outside an exchange (a late reply, a second copy)
  // and were dropped instead of being handed out.
  uint64_t stale_dropped() const { return stale_dropped_; }
  // Where notes on dropped messages go (standard error when unset).
  void SetJournal(std::function<void(const std::string&)> journal) { journal_ = std::move(journal); }

 private:
  // An ECB whose completion finds its driver.
  struct OwnedEcb {
    Ecb ecb;
    NetDriver* owner;
  };
  static void ReceptionDone(Ecb* ecb);
  // Longest wait for a telegram on its way in to end before one goes out.
  static constexpr int kReceiverIdleWaitMs = 5000;

  bool Register(OwnedEcb& e);  // receive active on, current ECB, queued with the link
  int SendWithLock(Ecb& ecb);
  void SendAnswer(uint8_t result);
  int Evaluate();  // one look at the reception: steps 2-4 of the status query
  int SetStatus(int status) { return status_ = status; }
  int Deliver();  // the message arrived: into the caller's buffer
  uint32_t RepeatLimitMs() const;  // longest wait for a failed telegram's repeat
  // Raw mode, before a message goes out: waits for the second copies the
  // last message may draw and drops what arrived since the caller registered.
  void DropStaleReplies();
  bool DropCompleted(const char* why);
  bool ReceptionCompleted();
  void Journal(const std::string& text);

  LinkProcedure& link_;
  std::function<void()> beep_;
  NetSettings settings_;
  DriverInfo info_;
  bool raw_ = false;
  uint32_t send_lock_ms_ = 0;
  int status_ = rx_status::kNothing;
  std::atomic<bool> receive_active_{false};
  bool header_expected_ = false;
  uint8_t expected_type_ = 0;
  Ecb* current_ = nullptr;
  NetTimer rx_timer_, answer_timer_;
  uint32_t stored_limit_ = 0;
  bool reception_begun_ = false;
  int32_t rx_count_ = -1;
  uint32_t last_send_ = 0;

  // Receptions land here and reach the caller's buffer only when the status
  // query reports them: nothing writes into the caller's buffer behind its back.
  std::unique_ptr<uint8_t[]> rx_buf_;
  uint8_t* caller_buf_ = nullptr;
  // A message goes out from a copy, whatever happens to the caller's buffer.
  std::unique_ptr<uint8_t[]> tx_buf_;
  int copies_expected_ = 0;  // further replies the last message may draw
  uint64_t stale_dropped_ = 0;
  std::function<void(const std::string&)> journal_;

  uint8_t header_buf_[3] = {};
  uint8_t control_buf_[3] = {};
  OwnedEcb data_rx_{};
  OwnedEcb header_rx_{};
  Ecb data_tx_{};
  Ecb control_tx_{};
};

}  // namespace serlink
