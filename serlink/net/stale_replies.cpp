// Replies that arrive outside their exchange. The other station answers every
// telegram it takes, and it takes a telegram twice when its acknowledgement
// was lost and the telegram went again. Such a second reply, or one that
// comes after its caller gave up, must never stand in for the answer to the
// next message: it is dropped before that message goes out.
#include <cstdio>

#include "serlink/net/net_driver.h"

namespace serlink {

void NetDriver::Journal(const std::string& text) {
  if (journal_) {
    journal_(text);
  } else {
    std::fprintf(stderr, "SERLNK: %s\n", text.c_str());
  }
}

// True once the completion of a reception ran; the link marks the ECB done a
// moment before it calls the completion, which must not find a new registration.
bool NetDriver::ReceptionCompleted() {
  for (;;) {
    const uint64_t seen = link_.EventCount();
    if (!receive_active_) return true;
    if ((link_.Flags(current_) & ecb_flag::kDone) == 0) return false;
    link_.WaitForEvent(seen, 50);
  }
}

// True when a completed reception was dropped (and the buffer registered again).
bool NetDriver::DropCompleted(const char* why) {
  if (current_ != &data_rx_.ecb) return false;
  if (!ReceptionCompleted()) {
    if (link_.Flags(current_) & ecb_flag::kFailed) Register(data_rx_);  // ready for the next one
    return false;
  }
  const uint16_t count = link_.Count(&data_rx_.ecb);
  char text[128];
  std::snprintf(text, sizeof text, "dropped %s: %u bytes, first 0x%02X", why, static_cast<unsigned>(count),
                count > 0 ? rx_buf_[0] : 0u);
  Journal(text);
  ++stale_dropped_;
  if (copies_expected_ > 0) --copies_expected_;
  Register(data_rx_);
  return true;
}

void NetDriver::DropStaleReplies() {
  // Only a caller that registered its buffer for the answer has one to lose.
  if (status_ != rx_status::kPending || current_ != &data_rx_.ecb) {
    copies_expected_ = 0;
    return;
  }
  if (copies_expected_ > 0) {
    // The second copy follows the first closely: the other station took both
    // telegrams before it answered the first.
    NetTimer settle;
    settle.Start(2 * settings_.ack_delay_ms + 1);
    for (;;) {
      const uint64_t seen = link_.EventCount();
      DropCompleted("a second reply");
      if (copies_expected_ == 0 || settle.Expired()) break;
      link_.WaitForEvent(seen, settle.MsLeft());
    }
    copies_expected_ = 0;
  }
  DropCompleted("a reply that came before its request");
  // A telegram on its way in now is as late; the link would refuse to send.
  if (link_.WaitReceiverIdle(kReceiverIdleWaitMs)) DropCompleted("a reply that came before its request");
}

}  // namespace serlink
