#pragma once
// The receiving side of the 3964R procedure as a pure state machine: it is fed
// one character or one time-out at a time, answers through a ReceiverOutput
// and returns the time limit for the next character. No port, no thread, no
// lock: the link procedure serialises the calls.
#include <cstdint>
#include <vector>

#include "serlink/link/ecb.h"

namespace serlink {

class ReceiverOutput {
 public:
  virtual ~ReceiverOutput() = default;
  virtual void SendChar(uint8_t c) = 0;
  // The ECB was received completely and left the queue; its completion is due.
  virtual void Completed(Ecb* ecb) = 0;
};

struct ReceiverTiming {
  uint8_t attempts = 3;           // block check failures that end a telegram
  uint32_t char_delay_ms = 200;   // ZVZ: gap between characters of a block
  uint32_t ack_delay_ms = 1000;   // QVZ: first character after DLE, next or repeated block
};

class Receiver {
 public:
  void Configure(const ReceiverTiming& timing);
  const ReceiverTiming& timing() const { return timing_; }

  // --- receive queue (the head is the ECB being received into) ---
  // Registers an ECB: count and flags 0, appended; an ECB already queued keeps
  // its place. Becoming the head fully resets the receiver.
  void Append(Ecb* ecb);
  // Empties the queue and returns its ECBs in order.
  std::vector<Ecb*> TakeAll();
  Ecb* Head() const { return head_; }

  // --- shared with the sender ---
  bool busy() const { return busy_; }
  void SetBusy() { busy_ = true; }
  void ClearBusy() { busy_ = false; }
  void RequestYield() { yield_requested_ = true; }
  void ClearYield() { yield_requested_ = false; }
  bool yield_requested() const { return yield_requested_; }

  // Protocol entries; both return the new time limit T in ms (0: none).
  uint32_t OnChar(uint8_t c, ReceiverOutput& out);
  uint32_t OnTimeOut(ReceiverOutput& out);

  void FullReset();

 private:
  void BlockReset();
  uint32_t StoreData(uint8_t c, ReceiverOutput& out);
  uint32_t CheckBcc(uint8_t c, ReceiverOutput& out);
  void Mark(uint16_t set, uint16_t clear);  // on the head ECB, if any

  ReceiverTiming timing_;
  Ecb* head_ = nullptr;
  bool busy_ = false;
  bool yield_requested_ = false;
  bool in_telegram_ = false;
  bool dle_seen_ = false;
  bool etx_seen_ = false;
  bool etb_seen_ = false;
  uint8_t bcc_ = 0;
  uint32_t write_pos_ = 0;    // bytes of the telegram stored so far
  uint32_t block_count_ = 0;  // of which in the current block
  uint8_t failures_left_ = 3;
};

}  // namespace serlink
