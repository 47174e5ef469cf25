#pragma once
// One 3964R link on one serial port: the sender runs on the caller's thread,
// a receive thread of the link's own reads the port and runs the receiver.
// Any number of links may exist in a process, each at either priority, on
// any plat::SerialPort.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/event.h"
#include "platform/serial.h"
#include "serlink/link/ecb.h"
#include "serlink/link/receiver.h"

namespace serlink {

struct LinkSettings {
  uint32_t port = 2;      // COM port number; not used when a port is handed in
  uint32_t baud = 9600;   // valid 4800 ... 57600
  uint8_t reserved1 = 0;  // 0 ... 2, checked only
  uint8_t reserved2 = 0;  // 0 ... 2, checked only
  uint8_t priority = 1;   // 0 low, 1 high
  uint8_t attempts = 3;   // 1 ... 10
  uint32_t char_delay_ms = 200;  // 1 ... 1000
  uint32_t ack_delay_ms = 1000;  // 1 ... 6000
  uint32_t nak_wait_ms = 150;    // 1 ... 3000
  std::string device{};  // a device path: opened instead of the COM port number
};

// The exported record widened to settings (bit 15 of the port cleared).
LinkSettings SettingsFromRecord(const InitRecord& record);
// First invalid field's result in the order of the checks, or link_result::kOk.
int CheckSettings(const LinkSettings& settings);

class LinkProcedure {
 public:
  // Called on the receive thread after a completed reception's completion.
  using Notify = std::function<void(Ecb* ecb)>;

  LinkProcedure();
  ~LinkProcedure();
  LinkProcedure(const LinkProcedure&) = delete;
  LinkProcedure& operator=(const LinkProcedure&) = delete;

  // Checks the settings, opens "\\.\COM<port>" (through the platform's COM
  // map) or takes `port` (already open), sets the line speed and starts the
  // receive thread. An open link is closed first. Results: link_result codes.
  int Initialize(const LinkSettings& settings, std::unique_ptr<plat::SerialPort> port = nullptr);
  // Closes the port and completes every queued ECB with its flags unchanged.
  int Shutdown();
  bool IsInitialized() const;

  // Sends one telegram; returns when it was acknowledged (0) or failed (255).
  int Send(Ecb* ecb);
  // Of the last Send: how often the whole telegram went again after its last
  // block's acknowledgement was missing or spoilt (the other station may then
  // have taken it that many times more).
  int RepeatsInDoubt() const;
  // Of the last Send: whether the other station sent anything meanwhile (it
  // is there, only the line lost or spoilt characters).
  bool HeardDuringLastSend() const;
  // Waits until the receiver is not busy with a telegram (a send would be
  // refused meanwhile); false when it still is after the time.
  bool WaitReceiverIdle(int timeout_ms) const;
  // True once the port reported a hang-up (the other end went away, an
  // adapter was pulled) until the link is initialised again: a reception in
  // progress failed with it, and every send fails at once.
  bool LineBroken() const;
  // Queues an ECB for reception; null completes and removes every queued ECB.
  int Receive(Ecb* ecb);
  Ecb* CurrentEcb() const;
  // Sets an ECB's buffer; safe while the ECB is queued for reception.
  void Describe(Ecb* ecb, uint8_t* buffer, uint16_t length, uint16_t block_size);
  void SetNotify(Notify notify);

  // ECB fields written by the receive thread, read consistently.
  uint16_t Flags(const Ecb* ecb) const;
  uint16_t Count(const Ecb* ecb) const;
  // Counts receiver events (an ECB's flags changed or it completed); a
  // poller waits for the count to move instead of spinning.
  uint64_t EventCount() const;
  // True when the count moved past `seen` within the time.
  bool WaitForEvent(uint64_t seen, int timeout_ms) const;

 private:
  class Actions;

  void CloseLink();
  void CompleteQueued();
  void ReceiveLoop();
  void BreakLine();
  // Closing or broken: a sender stops waiting (mu_ held).
  bool LinkEnding() const { return closing_ || line_broken_; }
  uint32_t Dispatch(const uint8_t* c);  // null: time-out
  void Run(const Actions& actions, std::unique_lock<std::mutex>& writing);
  void WriteChar(uint8_t c);

  // Sender helpers (caller's thread, `lock` on mu_ held except while writing).
  struct Telegram;
  void SendBlock(std::unique_lock<std::mutex>& lock, Telegram& t);
  bool AwaitAnswer(std::unique_lock<std::mutex>& lock, uint32_t limit_ms, uint8_t* answer);
  bool WriteChecked(std::unique_lock<std::mutex>& lock, uint8_t c, uint8_t* answer);
  void PauseMs(std::unique_lock<std::mutex>& lock, uint32_t ms);
  int EndSend(Ecb* ecb, uint16_t set);

  mutable std::mutex mu_;  // link state, receiver, ECB fields, mailbox
  mutable std::condition_variable answer_cv_;  // mailbox filled, receiver freed, closing
  mutable std::condition_variable event_cv_;   // receiver events
  std::mutex write_mu_;                        // one writer on the line at a time
  Receiver receiver_;
  LinkSettings settings_;
  std::unique_ptr<plat::SerialPort> port_;
  std::unique_ptr<plat::Event> stop_;
  std::thread thread_;
  std::atomic<bool> initialised_{false};
  bool closing_ = false;
  bool line_broken_ = false;
  bool sender_active_ = false;
  bool sender_waiting_ = false;
  uint8_t mailbox_ = 0;
  int repeats_in_doubt_ = 0;
  bool heard_during_send_ = false;
  uint64_t heard_before_send_ = 0;
  uint64_t chars_heard_ = 0;  // characters the receive thread dispatched
  uint64_t events_ = 0;
  Notify notify_;
};

}  // namespace serlink
