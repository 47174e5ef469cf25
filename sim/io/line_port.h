#pragma once
// The line between host and board, wrapped around the board's port: paces
// characters to a real line's speed (baud/10 per second, both ways), injects
// seeded faults (corrupted or dropped characters, refused correct blocks)
// and counts the link's refusals in both directions.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

#include "platform/serial.h"

namespace ksim {

struct LineFaults {
  uint32_t seed = 1;
  double corrupt_rate = 0;  // per character, both directions
  double drop_rate = 0;     // per character, both directions
  double nak_rate = 0;      // per correct block from the host: spoil its check character
};

// Follows one direction's 3964R framing to tell control characters, data
// and block check characters apart.
class FrameTracker {
 public:
  enum class Kind { kControl, kData, kBcc };
  Kind Next(uint8_t c, std::chrono::steady_clock::time_point now);

 private:
  enum class State { kIdle, kData, kDle, kBcc } state_ = State::kIdle;
  std::chrono::steady_clock::time_point last_{};
};

struct LineCounters {
  std::atomic<uint64_t> naks_sent{0};
  std::atomic<uint64_t> naks_received{0};
  std::atomic<uint64_t> faults{0};
};

class LinePort : public plat::SerialPort {
 public:
  // pace_baud 0: no pacing.
  LinePort(plat::SerialPort& inner, uint32_t pace_baud, LineFaults faults, LineCounters& counters);

  // Faults and counting apply while the flash program's link runs.
  void SetLinkActive(bool on);
  // True once since the board was reset: by RequestReset(), or because a
  // 0x00 came between telegrams and the line then stayed silent for a while,
  // or three such bytes came (the host reset the board by hand or by its
  // lines and looks for the ROM loader). The input is then held, and the
  // 0x00 and what follows are left for the ROM loader.
  bool TakeReset() { return reset_.exchange(false); }
  void RequestReset() { reset_ = true; }
  // While held, the reader sees no input: a starting station registers its
  // receive buffer before it meets the first character.
  void HoldInput(bool on);

  plat::OpenResult Open(const std::string& name) override { return inner_.Open(name); }
  void Close() override {}
  bool IsOpen() const override { return inner_.IsOpen(); }
  bool Configure(uint32_t baud, plat::Parity parity, int data_bits, int stop_bits) override;
  bool SetRts(bool on) override { return inner_.SetRts(on); }
  bool SetDtr(bool on) override { return inner_.SetDtr(on); }
  int Write(const uint8_t* data, size_t size) override;
  // A paced line hands out one character per call, at the line's pace.
  int Read(uint8_t* data, size_t size, int timeout_ms) override;
  int ReadExact(uint8_t* data, size_t size, int timeout_ms) override;
  plat::WaitResult WaitReadable(int timeout_ms, const plat::Event* stop) override;
  int BytesWaitingIn() override { return inner_.BytesWaitingIn(); }
  int BytesPendingOut() override { return inner_.BytesPendingOut(); }
  // The board never throws away what is on the wire.
  bool Purge(bool, bool) override { return true; }
  bool Drain() override { return inner_.Drain(); }

 private:
  using Clock = std::chrono::steady_clock;
  bool Chance(double rate);
  void Pace(Clock::time_point* slot);
  uint8_t Spoil(uint8_t c);

  plat::SerialPort& inner_;
  const Clock::duration char_time_;
  const LineFaults faults_;
  LineCounters& counters_;
  std::atomic<bool> link_active_{false};
  std::atomic<bool> reset_{false};
  int lone_zeros_ = 0;             // guarded by in_mu_
  std::vector<uint8_t> unread_;    // taken from the port, not yet handed out; guarded by in_mu_
  // A 0x00 between telegrams waits this long for a following character
  // before it counts as the ROM loader's sync byte; guarded by in_mu_.
  bool zero_held_ = false;
  bool zero_released_ = false;
  Clock::time_point zero_deadline_{};
  std::mutex hold_mu_;
  std::condition_variable hold_cv_;
  bool held_ = false;

  std::mutex in_mu_, out_mu_, rng_mu_;
  std::mt19937 rng_;
  Clock::time_point in_slot_{}, out_slot_{};
  FrameTracker in_frames_, out_frames_;
};

}  // namespace ksim
