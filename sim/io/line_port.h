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

// Kinds of characters on the line, as a mask of the ones faults may hit.
namespace char_kind {
constexpr unsigned kStx = 1;     // a station starts a telegram
constexpr unsigned kAnswer = 2;  // DLE or NAK answering the other station (or any stray character)
constexpr unsigned kData = 4;    // data, doubled DLEs and the DLE before the end
constexpr unsigned kEnd = 8;     // ETX or ETB closing a block
constexpr unsigned kBcc = 16;    // the block check character
constexpr unsigned kAll = 31;
}  // namespace char_kind

// One 0x00 lost on purpose, which no block check sees: in the nth telegram
// (1-based, repeats counted) whose first data byte is `command`, sent by the
// board or the host, the first data 0x00 at or after data byte `from_byte`.
struct ZeroLoss {
  bool armed = false;
  bool from_board = true;
  uint8_t command = 0;
  uint64_t nth = 1;
  int from_byte = 1;
};

struct LineFaults {
  uint32_t seed = 1;
  double corrupt_rate = 0;  // per character of the kinds and directions below
  double drop_rate = 0;     // per character of the kinds and directions below
  // Per character of the kinds below, one side only (beside drop_rate). A
  // 0x00 is lost like any character: a reply's status, a request's field.
  double board_drop_rate = 0;
  double host_drop_rate = 0;
  ZeroLoss lose_zero;
  double nak_rate = 0;      // per correct block from the host: spoil its check character
  unsigned kinds = char_kind::kAll;
  bool from_board = true;   // characters the board sends
  bool from_host = true;    // characters the host sends, before the board's receiver sees them
  // At most one fault from the STX of a telegram (either station's) to the
  // next STX, which covers the telegram's answers too.
  bool one_per_telegram = false;
  // Per telegram instead of per character: a telegram (from its STX) is
  // picked with this probability, and one of its characters of a kind and
  // direction allowed above is spoilt or dropped (half and half); a data
  // character among the first 32. Implies one fault per telegram, and the
  // next telegram of the station whose telegram was hit (its repeat) is spared.
  double telegram_rate = 0;
  // A planned drop of a data 0x00 spoils it instead unless this is set: losing
  // a 0x00 leaves the XOR block check unchanged, so no station can see it and
  // the telegram arrives one byte short (see docs/line-faults.md).
  bool lose_zero_data = false;
  // The board stops reading for stall_ms when the host starts telegram
  // number stall_at_telegram (1-based; 0: never), as if it were frozen.
  uint64_t stall_at_telegram = 0;
  int stall_ms = 2000;
};

// Follows one direction's 3964R framing to tell the kinds of characters apart.
class FrameTracker {
 public:
  enum class Kind { kStx, kAnswer, kData, kEnd, kBcc };
  Kind Next(uint8_t c, std::chrono::steady_clock::time_point now);

 private:
  enum class State { kIdle, kData, kDle, kBcc } state_ = State::kIdle;
  std::chrono::steady_clock::time_point last_{};
};

struct LineCounters {
  std::atomic<uint64_t> naks_sent{0};
  std::atomic<uint64_t> naks_received{0};
  std::atomic<uint64_t> faults{0};
  std::atomic<uint64_t> zero_drops_spoilt{0};  // planned drops of a data 0x00 made spoils
  std::atomic<uint64_t> host_telegrams{0};  // STX the host sent to start a telegram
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
  // Decides the fault for one character: 0 none, 1 drop, 2 spoil.
  int Fault(FrameTracker::Kind kind, uint8_t c, bool from_board, bool nak_bcc);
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
  // Guarded by rng_mu_: whether the telegram had its fault, and the one planned.
  bool fault_in_telegram_ = false;
  struct Plan {
    bool armed = false;
    FrameTracker::Kind kind = FrameTracker::Kind::kData;
    bool from_board = false;
    int skip = 0;  // characters of that kind and direction to let pass first
    bool drop = false;
  } plan_;
  bool sender_is_board_ = false;  // of the current telegram
  // Per direction [from board]: data bytes of the telegram so far, telegrams
  // that started with the zero loss's command.
  int data_index_[2] = {0, 0};
  uint64_t command_telegrams_[2] = {0, 0};
  bool zero_lost_ = false;
  bool LoseZero(FrameTracker::Kind kind, uint8_t c, bool from_board);
  bool spare_[2] = {false, false};  // [sender is board]: its next telegram goes clean
  void PlanTelegram(bool sender_is_board);
  Clock::time_point in_slot_{}, out_slot_{};
  FrameTracker in_frames_, out_frames_;
};

}  // namespace ksim
