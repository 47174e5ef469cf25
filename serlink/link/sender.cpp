// The sending side of the link: runs on the caller's thread and blocks until
// the telegram is acknowledged or has failed. Answer characters arrive through
// the one-character mailbox that the receive thread fills.
#include <algorithm>
#include <chrono>

#include "platform/serial.h"
#include "serlink/link/link_procedure.h"

namespace serlink {

namespace {
enum class SendState { Start, Restart, RepeatBlock, Send, NakToStx };

// A telegram the receiver takes during a pause ends within this many QVZ,
// its repeats included.
constexpr uint32_t kReceiverWaitFactor = 5;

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
  // A fault broke the last attempt: the line settles before the next STX.
  bool settle = false;
  int unanswered_stx = 0;  // STXs in a row that had no answer within QVZ
  // Repeats of a complete telegram whose acknowledgement went missing or
  // came spoilt: the other station may have taken the telegram more than once.
  int repeats_in_doubt = 0;
};

bool LinkProcedure::AwaitAnswer(std::unique_lock<std::mutex>& lock, uint32_t limit_ms, uint8_t* answer) {
  answer_cv_.wait_for(lock, std::chrono::milliseconds(limit_ms), [&] { return !sender_waiting_ || LinkEnding(); });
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
  answer_cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return LinkEnding(); });
}

int LinkProcedure::EndSend(Ecb* ecb, uint16_t set) {
  heard_during_send_ = chars_heard_ != heard_before_send_;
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
  repeats_in_doubt_ = 0;
  heard_before_send_ = chars_heard_;
  int attempts_left = settings_.attempts + 1;
  for (;;) {
    if (LinkEnding()) return EndSend(ecb, ecb_flag::kUnexpected);
    sender_waiting_ = sender_active_ = true;
    switch (t.state) {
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
        repeats_in_doubt_ = t.repeats_in_doubt;
        break;
    }
    if (t.state == SendState::Send && t.remaining == 0) break;
  }
  // Once its flags say done the ECB is the caller's again: its completion is
  // read before the lock goes.
  const EcbCompletion completion = ecb->completion;
  Mark(ecb, ecb_flag::kDone, ecb_flag::kBusy);
  sender_active_ = sender_waiting_ = false;
  heard_during_send_ = chars_heard_ != heard_before_send_;
  lock.unlock();
  if (t.last_answer != kDle) return link_result::kFailed;
  if (completion != nullptr) completion(ecb);
  return link_result::kOk;
}

void LinkProcedure::SendBlock(std::unique_lock<std::mutex>& lock, Telegram& t) {
  const uint32_t qvz = settings_.ack_delay_ms;
  const uint32_t k = std::min(t.block_size, t.remaining);
  Ecb* ecb = t.ecb;

  if (t.settle) {
    // Stray answers of the broken attempt die away first. Meanwhile the
    // receiver takes what comes: the other station may have taken the block
    // after all and be sending its reply, which the next STX must not cut.
    sender_active_ = sender_waiting_ = false;
    const uint64_t heard = chars_heard_;
    PauseMs(lock, settings_.nak_wait_ms);
    answer_cv_.wait_for(lock, std::chrono::milliseconds(kReceiverWaitFactor * qvz),
                        [&] { return !receiver_.busy() || closing_; });
    // The other station spoke meanwhile (its receiver gave up on an STX of
    // ours with a NAK): it is awake, and its next answer is sound.
    if (chars_heard_ != heard) t.unanswered_stx = 0;
    sender_active_ = sender_waiting_ = true;
    t.settle = false;
  }
  sender_waiting_ = true;  // what came before is no answer to this STX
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
    // The other station gave way: it answers the next STX, and that answer is sound.
    if (!answered) t.unanswered_stx = -1;
  }
  if (!answered) {
    Mark(ecb, ecb_flag::kTimeOut, 0);
    ++t.unanswered_stx;
    t.state = SendState::Restart;
    // The other station may have answered after all (the DLE was lost) and
    // now waits for data: the next STX waits until its receiver gave up.
    t.settle = true;
    return;
  }
  if (answer == kDle && t.unanswered_stx > 0) {
    // After an unanswered STX a DLE may answer that earlier one, read late
    // by a station that stood still; the STXs sent since are then data to
    // it, and two of them cancel in the block check. Its receiver gives up
    // on them within QVZ, and the telegram starts afresh.
    t.unanswered_stx = 0;
    Mark(ecb, ecb_flag::kUnexpected, 0);
    sender_active_ = sender_waiting_ = false;
    PauseMs(lock, qvz + settings_.char_delay_ms);
    t.state = SendState::Restart;
    t.settle = true;
    return;
  }
  t.unanswered_stx = 0;
  t.last_answer = answer;
  if (answer == kNak) {
    t.state = SendState::NakToStx;
    return;
  }
  if (answer != kDle) {
    // A spoilt answer is a failed attempt, like a missing one. The other
    // station's receiver drops what it got when its delays run out.
    Mark(ecb, ecb_flag::kUnexpected, 0);
    t.state = SendState::Restart;
    t.settle = true;
    return;
  }

  // A character from the other station inside the block aborts it.
  auto aborted = [&](uint8_t c) {
    if (!WriteChecked(lock, c, &answer)) return false;
    t.last_answer = answer;
    if (answer != kNak) Mark(ecb, ecb_flag::kUnexpected, 0);
    t.state = SendState::Restart;
    t.settle = true;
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
  const bool answered_bcc = AwaitAnswer(lock, qvz, &answer);
  t.last_answer = answered_bcc ? answer : 0;
  if (answered_bcc && answer == kNak) {
    t.position -= k;
    t.remaining += k;
    t.state = SendState::RepeatBlock;
    t.settle = true;
    return;
  }
  if (answered_bcc && answer == kStx) {
    // The other station took the block and has begun a telegram of its own:
    // only its acknowledgement was lost. The receive thread answers the STX.
    t.last_answer = kDle;
    return;
  }
  if (answered_bcc && answer == kDle) return;
  // No answer, or a spoilt one: a failed attempt, and the telegram starts
  // again. Its last block may have arrived all the same; whoever reads the
  // replies must then expect a second one.
  Mark(ecb, answered_bcc ? ecb_flag::kUnexpected : ecb_flag::kTimeOut, 0);
  if (t.remaining == 0) ++t.repeats_in_doubt;
  t.state = SendState::Restart;
  t.settle = true;
}

}  // namespace serlink
