// The sending side of the link: runs on the caller's thread and blocks until
// the telegram is acknowledged or has failed. Answer characters arrive through
// the one-character mailbox that the receive thread fills.
#include <algorithm>
#include <chrono>

#include "platform/serial.h"
#include "serlink/link/link_procedure.h"

namespace serlink {

namespace {
enum class SendState { Start, Restart, RepeatBlock, Send, NakToStx, WaitAndFail, Fail };

void Mark(Ecb* ecb, uint16_t set, uint16_t clear) {
  ecb->flags = static_cast<uint16_t>((ecb->flags | set) & ~clear);
}
}  // namespace

struct LinkProcedure::Telegram {
  Ecb* ecb;
  uint32_t block_size;
  uint32_t position = 0;
  uint32_t remaining = 0;
  SendState state = SendState::Start;
  uint8_t last_answer = 0;
};

bool LinkProcedure::AwaitAnswer(std::unique_lock<std::mutex>& lock, uint32_t limit_ms, uint8_t* answer) {
  answer_cv_.wait_for(lock, std::chrono::milliseconds(limit_ms), [&] { return !sender_waiting_ || closing_; });
  if (sender_waiting_) return false;
  *answer = mailbox_;
  return true;
}

// Writes one character; true when a character arrived meanwhile (in `answer`).
bool LinkProcedure::WriteChecked(std::unique_lock<std::mutex>& lock, uint8_t c, uint8_t* answer) {
  lock.unlock();
  WriteChar(c);
  lock.lock();
  if (sender_waiting_) return false;
  *answer = mailbox_;
  return true;
}

void LinkProcedure::PauseMs(std::unique_lock<std::mutex>& lock, uint32_t ms) {
  answer_cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return closing_; });
}

int LinkProcedure::EndSend(Ecb* ecb, uint16_t set) {
  Mark(ecb, set, ecb_flag::kBusy);
  sender_active_ = sender_waiting_ = false;
  return link_result::kFailed;
}

int LinkProcedure::Send(Ecb* ecb) {
  if (!initialised_) return link_result::kNotInitialised;
  std::unique_lock lock(mu_);
  if (receiver_.busy()) return link_result::kFailed;

  Telegram t{ecb, ecb->block_size != 0 ? ecb->block_size : ecb->length};
  ecb->flags = ecb_flag::kBusy;
  int attempts_left = settings_.attempts + 1;
  for (;;) {
    if (closing_) return EndSend(ecb, ecb_flag::kUnexpected);
    sender_waiting_ = sender_active_ = true;
    switch (t.state) {
      case SendState::WaitAndFail:
        PauseMs(lock, 2 * settings_.ack_delay_ms);
        [[fallthrough]];
      case SendState::Fail:
        return EndSend(ecb, ecb_flag::kUnexpected);
      case SendState::NakToStx:
        PauseMs(lock, settings_.nak_wait_ms);
        Mark(ecb, ecb_flag::kNakSeen, 0);
        [[fallthrough]];
      case SendState::Restart:
      case SendState::Start:
        t.remaining = ecb->length;
        t.position = 0;
        [[fallthrough]];
      case SendState::RepeatBlock:
        if (--attempts_left == 0) return EndSend(ecb, ecb_flag::kExhausted);
        t.state = SendState::Send;
        [[fallthrough]];
      case SendState::Send:
        SendBlock(lock, t);
        break;
    }
    if (t.state == SendState::Send && t.remaining == 0) break;
  }
  Mark(ecb, ecb_flag::kDone, ecb_flag::kBusy);
  sender_active_ = sender_waiting_ = false;
  lock.unlock();
  if (t.last_answer != kDle) return link_result::kFailed;
  if (ecb->completion != nullptr) ecb->completion(ecb);
  return link_result::kOk;
}

void LinkProcedure::SendBlock(std::unique_lock<std::mutex>& lock, Telegram& t) {
  const uint32_t qvz = settings_.ack_delay_ms;
  const uint32_t k = std::min(t.block_size, t.remaining);
  Ecb* ecb = t.ecb;

  lock.unlock();
  WriteChar(kStx);
  lock.lock();
  uint8_t answer = 0;
  bool answered = AwaitAnswer(lock, qvz, &answer);
  sender_waiting_ = true;
  if (answered && answer == kStx) {
    t.last_answer = answer;
    if (settings_.priority == 0) {
      // Give way: the receiver takes the other station's telegram first.
      sender_active_ = sender_waiting_ = false;
      receiver_.RequestYield();
      receiver_.SetBusy();
      // A station that gives up instead of repeating its STX would hold us
      // here for ever: the yield lapses when it is not taken in 2 x QVZ.
      const auto lapse = std::chrono::milliseconds(2 * qvz);
      if (!answer_cv_.wait_for(lock, lapse, [&] { return !receiver_.yield_requested() || closing_; })) {
        receiver_.ClearYield();
        receiver_.ClearBusy();
      }
      answer_cv_.wait(lock, [&] { return !receiver_.busy() || closing_; });
      return;  // the state stays send: the block starts again
    }
    answered = AwaitAnswer(lock, qvz, &answer);
    sender_waiting_ = true;
  }
  if (!answered) {
    Mark(ecb, ecb_flag::kTimeOut, 0);
    t.state = SendState::Restart;
    return;
  }
  t.last_answer = answer;
  if (answer == kNak) {
    t.state = SendState::NakToStx;
    return;
  }
  if (answer != kDle) {
    t.state = SendState::WaitAndFail;
    return;
  }

  // A character from the other station inside the block aborts it.
  auto aborted = [&](uint8_t c) {
    if (!WriteChecked(lock, c, &answer)) return false;
    t.last_answer = answer;
    t.state = answer == kNak ? SendState::Restart : SendState::WaitAndFail;
    return true;
  };
  uint8_t bcc = 0;
  const uint8_t* data = ecb->buffer + t.position;
  for (uint32_t i = 0; i < k; ++i) {
    const uint8_t c = data[i];
    if (aborted(c)) return;
    if (c == kDle && aborted(c)) return;
    if (c != kDle) bcc ^= c;
  }
  t.position += k;
  t.remaining -= k;
  const uint8_t end = t.remaining == 0 ? kEtx : kEtb;
  if (aborted(kDle) || aborted(end)) return;
  bcc ^= static_cast<uint8_t>(kDle ^ end);

  sender_waiting_ = true;
  sender_active_ = false;
  lock.unlock();
  WriteChar(bcc);
  lock.lock();
  if (!AwaitAnswer(lock, qvz, &answer)) {
    Mark(ecb, ecb_flag::kTimeOut, 0);
    t.state = SendState::Restart;
    return;
  }
  t.last_answer = answer;
  if (answer == kNak) {
    t.position -= k;
    t.remaining += k;
    t.state = SendState::RepeatBlock;
  } else if (answer != kDle) {
    t.state = SendState::Fail;
  }
}

}  // namespace serlink
