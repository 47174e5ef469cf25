#include "serlink/link/receiver.h"

namespace serlink {

void Receiver::Configure(const ReceiverTiming& timing) {
  timing_ = timing;
  FullReset();
}

void Receiver::Append(Ecb* ecb) {
  ecb->count = 0;
  ecb->flags = 0;
  Ecb** link = &head_;
  while (*link != nullptr) {
    // Queuing an ECB twice would close the list into a ring.
    if (*link == ecb) return;
    link = &(*link)->next;
  }
  ecb->next = nullptr;
  *link = ecb;
  if (head_ == ecb) FullReset();
}

std::vector<Ecb*> Receiver::TakeAll() {
  std::vector<Ecb*> all;
  for (Ecb* e = head_; e != nullptr;) {
    Ecb* next = e->next;
    e->next = nullptr;
    all.push_back(e);
    e = next;
  }
  head_ = nullptr;
  return all;
}

void Receiver::FullReset() {
  busy_ = false;
  failures_left_ = timing_.attempts;
  write_pos_ = 0;
  BlockReset();
}

void Receiver::BlockReset() {
  in_telegram_ = dle_seen_ = etx_seen_ = etb_seen_ = false;
  block_count_ = 0;
  bcc_ = 0;
}

void Receiver::Mark(uint16_t set, uint16_t clear) {
  if (head_ == nullptr) return;
  head_->flags = static_cast<uint16_t>((head_->flags | set) & ~clear);
}

uint32_t Receiver::OnTimeOut(ReceiverOutput& out) {
  Mark(ecb_flag::kFailed | ecb_flag::kTimeOut, ecb_flag::kBusy);
  FullReset();
  out.SendChar(kNak);
  return 0;
}

uint32_t Receiver::OnChar(uint8_t c, ReceiverOutput& out) {
  using namespace ecb_flag;
  if (yield_requested_) {
    // Our sender gave way in a conflict: this character is the other
    // station's STX. A silent peer must not hold the line (and our waiting
    // sender) for ever, so its first character is expected within QVZ.
    busy_ = true;
    in_telegram_ = true;
    yield_requested_ = false;
    out.SendChar(kDle);
    return timing_.ack_delay_ms;
  }

  if (!in_telegram_) {
    if (c != kStx) {
      Mark(kUnexpected, 0);
      out.SendChar(kNak);
      return 0;
    }
    if (head_ == nullptr || (head_->flags & kOverflow) != 0) {
      out.SendChar(kNak);
      return 0;
    }
    busy_ = true;
    Mark(kBusy, kUnexpected);
    in_telegram_ = true;
    out.SendChar(kDle);
    return timing_.ack_delay_ms;
  }

  // In a telegram with nothing to receive into: the characters are dropped,
  // but the character delay keeps running so that the line is freed again.
  if (!busy_ || head_ == nullptr) return busy_ ? timing_.char_delay_ms : 0;

  const bool end_seen = etx_seen_ || etb_seen_;
  if (c == kDle && !dle_seen_ && !end_seen) {
    dle_seen_ = true;
    bcc_ ^= c;
    return timing_.char_delay_ms;
  }
  if (c == kDle && dle_seen_) {
    dle_seen_ = false;
    return StoreData(c, out);
  }
  if ((c == kEtb || c == kEtx) && dle_seen_) {
    bcc_ ^= c;
    (c == kEtb ? etb_seen_ : etx_seen_) = true;
    dle_seen_ = false;
    return timing_.char_delay_ms;
  }
  if (dle_seen_) {
    Mark(kFailed | kUnexpected, kBusy);
    FullReset();
    out.SendChar(kNak);
    return 0;
  }
  if (end_seen) return CheckBcc(c, out);
  return StoreData(c, out);
}

uint32_t Receiver::StoreData(uint8_t c, ReceiverOutput& out) {
  if (write_pos_ < head_->length) {
    head_->buffer[write_pos_++] = c;
    bcc_ ^= c;
    ++block_count_;
    return timing_.char_delay_ms;
  }
  // The state stays in the telegram; its block check then fails on 0x10.
  Mark(ecb_flag::kOverflow | ecb_flag::kFailed, ecb_flag::kBusy);
  out.SendChar(kNak);
  return 0;
}

uint32_t Receiver::CheckBcc(uint8_t c, ReceiverOutput& out) {
  using namespace ecb_flag;
  if (c == bcc_ && (head_->flags & kOverflow) == 0) {
    out.SendChar(kDle);
    if (etx_seen_) {
      Ecb* done = head_;
      Mark(kDone, kBusy);
      done->count = static_cast<uint16_t>(write_pos_);
      head_ = done->next;
      done->next = nullptr;
      FullReset();
      out.Completed(done);
      return 0;
    }
    BlockReset();  // the data of the telegram so far are kept
    return timing_.ack_delay_ms;
  }
  Mark(kNakSeen, 0);
  out.SendChar(kNak);
  if (failures_left_ > 0) --failures_left_;
  if (failures_left_ == 0) {
    Mark(kFailed, kBusy);
    head_->count = 0;
    FullReset();
    return 0;
  }
  write_pos_ -= block_count_;
  BlockReset();
  return timing_.ack_delay_ms;
}

}  // namespace serlink
