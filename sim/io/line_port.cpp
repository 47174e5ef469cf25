#include "sim/io/line_port.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "platform/event.h"

namespace ksim {
namespace {
constexpr uint8_t kStx = 0x02, kEtx = 0x03, kDle = 0x10, kNak = 0x15, kEtb = 0x17;
// A pause this long inside a block means the block was abandoned.
constexpr auto kFrameGap = std::chrono::milliseconds(300);
// Silence after a 0x00 between telegrams that makes it the ROM loader's sync byte.
constexpr auto kSyncSilence = std::chrono::milliseconds(200);
}  // namespace

FrameTracker::Kind FrameTracker::Next(uint8_t c, std::chrono::steady_clock::time_point now) {
  if (state_ != State::kIdle && now - last_ > kFrameGap) state_ = State::kIdle;
  last_ = now;
  switch (state_) {
    case State::kIdle:
      if (c != kStx) return Kind::kAnswer;
      state_ = State::kData;
      return Kind::kStx;
    case State::kData:
      if (c == kDle) state_ = State::kDle;
      return Kind::kData;
    case State::kDle:
      if (c == kEtx || c == kEtb) {
        state_ = State::kBcc;
        return Kind::kEnd;
      }
      state_ = c == kDle ? State::kData : State::kIdle;
      return Kind::kData;
    case State::kBcc:
      state_ = State::kIdle;
      return Kind::kBcc;
  }
  return Kind::kAnswer;
}

LinePort::LinePort(plat::SerialPort& inner, uint32_t pace_baud, LineFaults faults, LineCounters& counters)
    : inner_(inner),
      char_time_(pace_baud == 0 ? Clock::duration::zero()
                                : std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
                                      10'000'000'000LL / pace_baud))),
      faults_(faults),
      counters_(counters),
      rng_(faults.seed) {}

void LinePort::SetLinkActive(bool on) {
  std::lock_guard lock(in_mu_);
  link_active_ = on;
  if (!on && zero_held_) {  // the loaders take it as it came
    zero_held_ = zero_released_ = false;
    unread_.insert(unread_.begin(), 0x00);
  }
}

bool LinePort::Configure(uint32_t baud, plat::Parity parity, int data_bits, int stop_bits) {
  return inner_.Configure(baud, parity, data_bits, stop_bits);
}

// Picks the character of a new telegram that its one fault hits, if any.
void LinePort::PlanTelegram(bool sender_is_board) {
  using Kind = FrameTracker::Kind;
  plan_.armed = false;
  sender_is_board_ = sender_is_board;
  if (std::exchange(spare_[sender_is_board], false)) return;
  if (faults_.telegram_rate <= 0 || std::uniform_real_distribution<double>(0.0, 1.0)(rng_) >= faults_.telegram_rate)
    return;
  // The kinds this telegram has in allowed directions: the sender's STX,
  // data, end and check; the receiver's answers.
  std::vector<Kind> kinds;
  for (const Kind k : {Kind::kStx, Kind::kAnswer, Kind::kData, Kind::kEnd, Kind::kBcc}) {
    const bool from_board = k == Kind::kAnswer ? !sender_is_board : sender_is_board;
    if ((faults_.kinds & (1u << static_cast<unsigned>(k))) != 0 &&
        (from_board ? faults_.from_board : faults_.from_host))
      kinds.push_back(k);
  }
  if (kinds.empty()) return;
  plan_.armed = true;
  plan_.kind = kinds[std::uniform_int_distribution<size_t>(0, kinds.size() - 1)(rng_)];
  plan_.from_board = plan_.kind == Kind::kAnswer ? !sender_is_board : sender_is_board;
  // Two answers per block (to the STX, to the check); data: one of the first 32.
  const int span = plan_.kind == Kind::kData ? 32 : plan_.kind == Kind::kAnswer ? 2 : 1;
  plan_.skip = std::uniform_int_distribution<int>(0, span - 1)(rng_);
  plan_.drop = std::uniform_int_distribution<int>(0, 1)(rng_) == 1;
}

// The one planned 0x00 loss (rng_mu_ held).
bool LinePort::LoseZero(FrameTracker::Kind kind, uint8_t c, bool from_board) {
  const ZeroLoss& z = faults_.lose_zero;
  int& index = data_index_[from_board];
  if (kind == FrameTracker::Kind::kStx) index = 0;
  if (!z.armed || kind != FrameTracker::Kind::kData) return false;
  const int at = index++;
  if (from_board != z.from_board || zero_lost_) return false;
  if (at == 0) {
    if (c == z.command) ++command_telegrams_[from_board];
    return false;
  }
  if (command_telegrams_[from_board] != z.nth || at < z.from_byte || c != 0x00) return false;
  zero_lost_ = true;
  ++counters_.faults;
  return true;
}

int LinePort::Fault(FrameTracker::Kind kind, uint8_t c, bool from_board, bool nak_bcc) {
  const unsigned mask = 1u << static_cast<unsigned>(kind);
  const bool eligible = (faults_.kinds & mask) != 0 && (from_board ? faults_.from_board : faults_.from_host);
  std::lock_guard lock(rng_mu_);
  if (kind == FrameTracker::Kind::kStx) {
    fault_in_telegram_ = false;
    PlanTelegram(from_board);
  }
  if (LoseZero(kind, c, from_board)) return 1;
  if ((faults_.one_per_telegram || faults_.telegram_rate > 0) && fault_in_telegram_) return 0;
  if (plan_.armed && kind == plan_.kind && from_board == plan_.from_board && plan_.skip-- == 0) {
    plan_.armed = false;
    fault_in_telegram_ = true;
    spare_[sender_is_board_] = true;
    ++counters_.faults;
    if (!plan_.drop) return 2;
    if (kind == FrameTracker::Kind::kData && c == 0x00 && !faults_.lose_zero_data) {
      ++counters_.zero_drops_spoilt;
      return 2;
    }
    return 1;
  }
  auto chance = [&](double rate) {
    return rate > 0 && std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < rate;
  };
  int fault = 0;
  const double side_drop = from_board ? faults_.board_drop_rate : faults_.host_drop_rate;
  if ((eligible && chance(faults_.drop_rate)) || ((faults_.kinds & mask) != 0 && chance(side_drop))) fault = 1;
  else if ((eligible && chance(faults_.corrupt_rate)) || (nak_bcc && chance(faults_.nak_rate))) fault = 2;
  if (fault != 0) {
    fault_in_telegram_ = true;
    ++counters_.faults;
  }
  return fault;
}

// Line noise flips arbitrary bits: a random non-zero pattern per character,
// so two spoilt characters of one block rarely cancel in the block check.
uint8_t LinePort::Spoil(uint8_t c) {
  std::lock_guard lock(rng_mu_);
  return static_cast<uint8_t>(c ^ std::uniform_int_distribution<int>(1, 255)(rng_));
}

// Characters follow an ideal schedule; a late wake-up is made up by the next
// characters rather than lost. Only a line that was idle starts a new schedule.
void LinePort::Pace(Clock::time_point* slot) {
  if (char_time_ == Clock::duration::zero()) return;
  const auto now = Clock::now();
  if (*slot > now) {
    std::this_thread::sleep_until(*slot);
  } else if (now - *slot > 2 * char_time_) {
    *slot = now;
  }
  *slot += char_time_;
}

int LinePort::Write(const uint8_t* data, size_t size) {
  std::lock_guard lock(out_mu_);
  const bool active = link_active_;
  for (size_t i = 0; i < size; ++i) {
    uint8_t c = data[i];
    if (active) {
      const FrameTracker::Kind kind = out_frames_.Next(c, Clock::now());
      if (kind == FrameTracker::Kind::kAnswer && c == kNak) ++counters_.naks_sent;
      const int fault = Fault(kind, c, true, false);
      if (fault == 1) continue;
      if (fault == 2) c = Spoil(c);
    }
    Pace(&out_slot_);
    if (inner_.Write(&c, 1) != 1) return i == 0 ? -1 : static_cast<int>(i);
  }
  return static_cast<int>(size);
}

void LinePort::HoldInput(bool on) {
  {
    std::lock_guard lock(hold_mu_);
    held_ = on;
  }
  hold_cv_.notify_all();
}

plat::WaitResult LinePort::WaitReadable(int timeout_ms, const plat::Event* stop) {
  {
    // The hold lasts microseconds; the stop event is looked at now and then.
    std::unique_lock lock(hold_mu_);
    while (held_) {
      if (stop != nullptr && stop->IsSet()) return plat::WaitResult::Stopped;
      hold_cv_.wait_for(lock, std::chrono::milliseconds(5));
    }
  }
  std::unique_lock lock(in_mu_);
  if (zero_held_ && !zero_released_ && link_active_) {
    // A following character releases the 0x00 to the link; silence makes it a sync byte.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(zero_deadline_ - Clock::now()).count();
    int wait = left <= 0 ? 0 : static_cast<int>(left);
    if (timeout_ms >= 0) wait = std::min(wait, timeout_ms);
    lock.unlock();
    const plat::WaitResult w = inner_.WaitReadable(wait, stop);
    lock.lock();
    if (w == plat::WaitResult::Readable) {
      zero_released_ = true;
      return w;
    }
    if (w != plat::WaitResult::Timeout || Clock::now() < zero_deadline_) return w;
    zero_held_ = false;
    unread_.insert(unread_.begin(), 0x00);
    lock.unlock();
    HoldInput(true);
    reset_ = true;
    return plat::WaitResult::Timeout;
  }
  if (!unread_.empty() || zero_released_) return plat::WaitResult::Readable;
  lock.unlock();
  return inner_.WaitReadable(timeout_ms, stop);
}

int LinePort::Read(uint8_t* data, size_t size, int timeout_ms) {
  if (size == 0) return 0;
  std::lock_guard lock(in_mu_);
  // A paced line delivers one character at a time.
  const bool paced = char_time_ != Clock::duration::zero();
  const size_t want = paced ? 1 : size;
  if (zero_held_) {
    if (!zero_released_) return 0;
    zero_held_ = zero_released_ = false;
    data[0] = 0x00;  // already looked at when it came
    return 1;
  }
  int n;
  if (!unread_.empty()) {
    n = static_cast<int>(std::min(want, unread_.size()));
    std::copy(unread_.begin(), unread_.begin() + n, data);
    unread_.erase(unread_.begin(), unread_.begin() + n);
  } else {
    n = inner_.Read(data, want, timeout_ms);
    if (n <= 0) return n;
    if (paced) Pace(&in_slot_);
  }
  if (!link_active_) return n;
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    uint8_t c = data[i];
    const FrameTracker::Kind kind = in_frames_.Next(c, Clock::now());
    if (kind == FrameTracker::Kind::kAnswer && c == kNak) ++counters_.naks_received;
    if (kind == FrameTracker::Kind::kStx && ++counters_.host_telegrams == faults_.stall_at_telegram) {
      // Frozen: nothing is read, so nothing is answered, until the stall ends.
      std::this_thread::sleep_for(std::chrono::milliseconds(faults_.stall_ms));
    }
    lone_zeros_ = (kind == FrameTracker::Kind::kAnswer && c == 0x00) ? lone_zeros_ + 1 : 0;
    if (lone_zeros_ >= 3) {  // the board was reset: the rest is for its ROM loader
      lone_zeros_ = 0;
      unread_.insert(unread_.begin(), data + i + 1, data + n);
      HoldInput(true);
      reset_ = true;
      n = i + 1;
    } else if (lone_zeros_ > 0 && i == n - 1 && unread_.empty() && inner_.BytesWaitingIn() == 0) {
      zero_held_ = true;  // WaitReadable decides what it is
      zero_deadline_ = Clock::now() + kSyncSilence;
      break;
    }
    const int fault = Fault(kind, c, false, kind == FrameTracker::Kind::kBcc);
    if (fault == 1) continue;
    if (fault == 2) c = Spoil(c);
    data[kept++] = c;
  }
  return kept;
}

int LinePort::ReadExact(uint8_t* data, size_t size, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t got = 0;
  while (got < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    const int n = Read(data + got, size - got, static_cast<int>(left));
    if (n < 0) return got > 0 ? static_cast<int>(got) : -1;
    got += static_cast<size_t>(n);
  }
  return static_cast<int>(got);
}

}  // namespace ksim
