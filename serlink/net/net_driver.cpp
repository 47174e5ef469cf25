#include "serlink/net/net_driver.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/little_endian.h"
#include "platform/ticks.h"

namespace serlink {

namespace {
constexpr uint16_t kBlockSize = 1024;
constexpr size_t kMaxMessage = 0xFFFF;
constexpr uint32_t kAnswerLimitMs = 5000;
constexpr uint32_t kDataAfterHeaderMs = 1000;
constexpr uint32_t kMinSendLockMs = 20;
// Sends of a message beyond the first when the link gives up on a noisy line.
constexpr int kMostResends = 2;
// Longest single wait of a status query for the reception to move on.
constexpr int kStatusWaitMs = 10;

uint8_t TypeCode(int32_t type) { return type >= 1 && type <= 3 ? static_cast<uint8_t>(type) : 0xFF; }

const char kName[] = "SERLNK";
const char kDescription[] = "Serielle Punkt- zu Punkt-Verbindung";
}  // namespace

NetDriver::NetDriver(LinkProcedure& link, std::function<void()> beep)
    : link_(link),
      beep_(std::move(beep)),
      info_{kName, kDescription, 0, 0, 0, 0},
      rx_buf_(new uint8_t[kMaxMessage]()),
      tx_buf_(new uint8_t[kMaxMessage]()) {
  static_assert(std::is_standard_layout_v<OwnedEcb>);
  data_rx_.owner = header_rx_.owner = this;
  data_rx_.ecb.block_size = kBlockSize;
  data_rx_.ecb.completion = &ReceptionDone;
  header_rx_.ecb = Ecb{header_buf_, 3, 0, 3, 0, &ReceptionDone, nullptr};
  control_tx_.buffer = control_buf_;
}

void NetDriver::ReceptionDone(Ecb* ecb) {
  reinterpret_cast<OwnedEcb*>(ecb)->owner->receive_active_ = false;
}

int NetDriver::Initialize(int32_t mode, void** info) {
  const int kind = mode & 0x3F;
  if (kind > 2) return net_result::kBadMode;
  const bool raw = (mode & 0x80) != 0 || settings_.raw_setting;

  LinkSettings s;
  s.port = settings_.port;
  s.device = settings_.device;
  s.baud = settings_.baud;
  s.priority = 1;
  s.attempts = 3;
  s.char_delay_ms = settings_.char_delay_ms;
  s.ack_delay_ms = settings_.ack_delay_ms;
  s.nak_wait_ms = settings_.nak_wait_ms;
  if (kind == 0) raw_ = raw;

  const int result = link_.Initialize(s);
  const uint32_t now = plat::GetTickCount();
  last_send_ = now;
  send_lock_ms_ = settings_.send_lock_ms != 0 ? settings_.send_lock_ms : kMinSendLockMs;
  info_.last_init_time = now;
  if (kind == 0) {
    info_.first_init_time = now;
    info_.init_count = 0;
    info_.transfer_rate = 0;
  } else if (kind == 2) {
    ++info_.init_count;
  }
  if (info != nullptr) *info = &info_;

  receive_active_ = false;
  header_expected_ = false;
  current_ = nullptr;
  status_ = rx_status::kNothing;
  return result == link_result::kOk ? net_result::kOk : net_result::kFailed;
}

int NetDriver::ShutDown(int32_t mode) {
  const uint8_t byte = static_cast<uint8_t>(mode);
  if (byte != 0xFE && byte != 0xFF) return net_result::kBadMode;
  link_.Shutdown();
  rx_timer_.limit = answer_timer_.limit = 0;
  receive_active_ = false;
  header_expected_ = false;
  current_ = nullptr;
  status_ = rx_status::kNothing;
  return net_result::kOk;
}

bool NetDriver::Register(OwnedEcb& e) {
  receive_active_ = true;
  current_ = &e.ecb;
  if (link_.Receive(&e.ecb) == link_result::kOk) return true;
  receive_active_ = false;
  return false;
}

int NetDriver::SendWithLock(Ecb& ecb) {
  if (plat::TicksSince(last_send_) < send_lock_ms_) {
    if (settings_.beep && beep_) beep_();
    plat::Sleep(send_lock_ms_);  // the full lock time, not what is left of it
  }
  // The link refuses to send while it receives a telegram: wait for its end.
  link_.WaitReceiverIdle(kReceiverIdleWaitMs);
  const int result = link_.Send(&ecb);
  last_send_ = plat::GetTickCount();
  return result;
}

void NetDriver::SendAnswer(uint8_t result) {
  control_buf_[0] = 0x00;
  control_buf_[1] = result;
  control_tx_.length = 2;
  control_tx_.block_size = 2;
  SendWithLock(control_tx_);
}

int NetDriver::SendData(const uint8_t* message, int32_t length, int32_t type) {
  const uint32_t start = plat::GetTickCount();
  const uint16_t size = static_cast<uint16_t>(length);
  if (!raw_) {
    if (!header_expected_) Register(header_rx_);
    control_buf_[0] = TypeCode(type);
    plat::Put16(control_buf_ + 1, static_cast<uint16_t>(size));
    control_tx_.length = 3;
    control_tx_.block_size = 3;
    if (SendWithLock(control_tx_) != link_result::kOk) return net_result::kFailed;
    // The receiver's answer completes the header ECB.
    answer_timer_.Start(kAnswerLimitMs);
    for (;;) {
      const uint64_t seen = link_.EventCount();
      if (!receive_active_) break;
      if (answer_timer_.Expired()) return net_result::kFailed;
      link_.WaitForEvent(seen, answer_timer_.MsLeft());
    }
    // Read the answer before the header ECB may receive the next header.
    const bool accepted = header_buf_[0] == 0x00 && header_buf_[1] == 0x00;
    if (header_expected_) Register(header_rx_);
    if (!accepted) return net_result::kFailed;
  }
  if (raw_) DropStaleReplies();
  if (size > 0) std::memcpy(tx_buf_.get(), message, size);
  data_tx_ = Ecb{tx_buf_.get(), size, 0, kBlockSize, 0, nullptr, nullptr};
  int sent = SendWithLock(data_tx_);
  int copies = link_.RepeatsInDoubt();
  // The link's attempts ran out while the other station answered: it is
  // there and the line is noisy, so the message goes again. A station that
  // stayed silent is gone, and the caller learns it now. The failed attempt
  // may have been taken all the same: one more reply may come.
  for (int again = 0; sent != link_result::kOk && again < kMostResends && link_.HeardDuringLastSend() &&
                      !link_.LineBroken();
       ++again) {
    Journal("message of " + std::to_string(size) + " bytes sent again after the link gave up on it");
    sent = SendWithLock(data_tx_);
    copies += 1 + link_.RepeatsInDoubt();
  }
  copies_expected_ = copies;
  if (sent != link_result::kOk) return net_result::kFailed;

  const uint64_t elapsed = plat::TicksSince(start) + 1ull;
  const uint64_t rate = std::min<uint64_t>(uint64_t{size} * 1000u / elapsed, 0xFFFF);
  info_.transfer_rate = info_.transfer_rate == 0 ? static_cast<uint16_t>(rate)
                                                 : static_cast<uint16_t>((info_.transfer_rate + rate) / 2);
  return net_result::kOk;
}

int NetDriver::RecData(uint8_t* buffer, int32_t size, int32_t type, int32_t limit_ms) {
  status_ = rx_status::kPending;
  caller_buf_ = buffer;
  link_.Describe(&data_rx_.ecb, rx_buf_.get(), static_cast<uint16_t>(size), kBlockSize);
  stored_limit_ = static_cast<uint32_t>(limit_ms);
  reception_begun_ = false;
  rx_count_ = -1;
  bool registered = true;
  if (raw_) {
    header_expected_ = false;
    registered = Register(data_rx_);
  } else {
    header_expected_ = true;
    expected_type_ = TypeCode(type);
    if (!receive_active_) registered = Register(header_rx_);
  }
  rx_timer_.Start(stored_limit_);
  if (registered) return net_result::kOk;
  // The link refused (it is not open): nothing will arrive, and a poller
  // must not wait for it or take the empty buffer for a message.
  header_expected_ = false;
  status_ = rx_status::kFailed;
  return net_result::kFailed;
}

int32_t NetDriver::RestartRxTimeOut(int32_t limit_ms) {
  rx_timer_.Start(static_cast<uint32_t>(limit_ms));
  stored_limit_ = static_cast<uint32_t>(limit_ms);
  return limit_ms;
}

int NetDriver::GetRxStatus() {
  if (status_ != rx_status::kPending) return status_;
  const uint64_t seen = link_.EventCount();
  const int status = Evaluate();
  if (status != rx_status::kPending || !receive_active_) return status;
  // Still receiving: wait a little for the link to report, so that a caller
  // polling without pause does not keep a processor busy.
  const int left = rx_timer_.MsLeft();
  link_.WaitForEvent(seen, left < 0 ? kStatusWaitMs : std::min(left, kStatusWaitMs));
  return Evaluate();
}

int NetDriver::Evaluate() {
  using namespace rx_status;
  if (receive_active_) {
    if (current_ == nullptr) return SetStatus(kNoBuffer);
    const uint16_t flags = link_.Flags(current_);
    // The other end went away: no repeat and no reply will come.
    if (link_.LineBroken()) return SetStatus(kFailed);
    if ((flags & ecb_flag::kFailed) && raw_ && (flags & ecb_flag::kOverflow) == 0) {
      // The other station repeats a telegram that failed on the line: the
      // buffer is registered again for it. A repeat starts within the
      // other station's acknowledgement time; one that does not come
      // within twice that means it gave up or is gone, which ends the wait
      // long before the receive limit would.
      Register(data_rx_);
      rx_timer_.Start(RepeatLimitMs());
      reception_begun_ = false;
      return kPending;
    }
    if (flags & ecb_flag::kFailed) return SetStatus(kFailed);
    if (flags & ecb_flag::kBusy) {
      reception_begun_ = true;
      return kPending;
    }
    if (reception_begun_) {
      rx_timer_.Start(stored_limit_);
      reception_begun_ = false;
    }
    if (rx_timer_.Expired() && receive_active_) return SetStatus(kLimitExpired);
    return kPending;
  }
  if (header_expected_) {
    const uint16_t announced = plat::Get16(header_buf_ + 1);
    if (header_buf_[0] != expected_type_) {
      SendAnswer(0xFF);
      return SetStatus(kTypeMismatch);
    }
    if (announced > data_rx_.ecb.length) {
      SendAnswer(0xFF);
      return SetStatus(kTooLong);
    }
    header_expected_ = false;
    if (!Register(data_rx_)) return SetStatus(kRegisterFailed);
    SendAnswer(0x00);
    rx_timer_.Start(kDataAfterHeaderMs);
    return kPending;
  }
  return Deliver();
}

uint32_t NetDriver::RepeatLimitMs() const {
  const uint32_t limit = 2 * settings_.ack_delay_ms;
  return stored_limit_ != 0 && stored_limit_ < limit ? stored_limit_ : limit;
}

int NetDriver::Deliver() {
  const uint16_t count = link_.Count(&data_rx_.ecb);
  rx_count_ = count;
  if (caller_buf_ != nullptr && count > 0) std::memcpy(caller_buf_, rx_buf_.get(), count);
  return SetStatus(rx_status::kArrived);
}

}  // namespace serlink
