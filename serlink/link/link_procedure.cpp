#include "serlink/link/link_procedure.h"

#include <string>
#include <system_error>
#include <vector>

#include "platform/event.h"
#include "platform/serial.h"
#include "platform/serial_errors.h"
#include "platform/ticks.h"

namespace serlink {

// What one dispatch of the receiver asks for, run after the lock is released
// and in the order given: characters to send, completions to call.
class LinkProcedure::Actions : public ReceiverOutput {
 public:
  struct Action {
    Ecb* completed;  // null: send `c`
    // Read under the lock: once its flags say done, the ECB is the caller's
    // again and may already hold its next request.
    EcbCompletion completion;
    uint8_t c;
  };
  void SendChar(uint8_t c) override { Add({nullptr, nullptr, c}); }
  void Completed(Ecb* ecb) override { Add({ecb, ecb->completion, 0}); }
  const Action* begin() const { return items_; }
  const Action* end() const { return items_ + size_; }
  bool any_completed() const {
    for (const Action& a : *this)
      if (a.completed != nullptr) return true;
    return false;
  }

 private:
  void Add(Action a) {
    if (size_ < kMax) items_[size_++] = a;
  }
  static constexpr int kMax = 4;  // one dispatch sends at most one character
  Action items_[kMax]{};
  int size_ = 0;
};

LinkSettings SettingsFromRecord(const InitRecord& record) {
  LinkSettings s;
  s.port = record.port & 0x7FFFu;
  s.baud = record.baud;
  s.reserved1 = record.reserved1;
  s.reserved2 = record.reserved2;
  s.priority = record.priority;
  s.attempts = record.attempts;
  s.char_delay_ms = record.char_delay_ms;
  s.ack_delay_ms = record.ack_delay_ms;
  s.nak_wait_ms = record.nak_wait_ms;
  return s;
}

int CheckSettings(const LinkSettings& s) {
  using namespace link_result;
  if (s.baud < 4800 || s.baud > 57600) return kBaudInvalid;
  if (s.reserved1 > 2) return kReserved1Invalid;
  if (s.reserved2 > 2) return kReserved2Invalid;
  if (s.priority > 1) return kPriorityInvalid;
  if (s.attempts < 1 || s.attempts > 10) return kAttemptsInvalid;
  if (s.char_delay_ms < 1 || s.char_delay_ms > 1000) return kCharDelayInvalid;
  if (s.ack_delay_ms < 1 || s.ack_delay_ms > 6000) return kAckDelayInvalid;
  if (s.nak_wait_ms < 1 || s.nak_wait_ms > 3000) return kNakWaitInvalid;
  return kOk;
}

LinkProcedure::LinkProcedure() = default;

LinkProcedure::~LinkProcedure() { CloseLink(); }

bool LinkProcedure::IsInitialized() const { return initialised_.load(); }

int LinkProcedure::Initialize(const LinkSettings& settings, std::unique_ptr<plat::SerialPort> port) {
  // A link that is open is closed first: its port is reopened below.
  CloseLink();
  const int check = CheckSettings(settings);
  {
    std::lock_guard lock(mu_);
    sender_active_ = sender_waiting_ = false;
    receiver_.ClearYield();
    receiver_.TakeAll();
    ReceiverTiming timing;
    if (check == link_result::kOk) {
      settings_ = settings;
      timing = {settings.attempts, settings.char_delay_ms, settings.ack_delay_ms};
    }
    receiver_.Configure(timing);
  }
  if (check != link_result::kOk) return check;

  if (port == nullptr) {
    if (settings.device.empty() && (settings.port < 1 || settings.port > 256)) return link_result::kSetupFailed;
    const std::string device =
        !settings.device.empty() ? settings.device : plat::ComPortDevice(static_cast<int>(settings.port));
    if (device.empty()) {
      plat::ReportOpenFailure(plat::UnknownPortFailure("COM" + std::to_string(settings.port)));
      return link_result::kSetupFailed;
    }
    port = plat::CreateSerialPort();
    // The result code cannot say why the port did not open; the user needs the reason.
    const plat::OpenResult opened = port->Open(device);
    if (!opened.ok()) {
      plat::ReportOpenFailure(opened);
      return link_result::kSetupFailed;
    }
  } else if (!port->IsOpen()) {
    return link_result::kSetupFailed;
  }
  if (!port->Configure(settings.baud)) {
    port->Close();
    return link_result::kSetupFailed;
  }
  port->Purge(true, true);

  port_ = std::move(port);
  stop_ = std::make_unique<plat::Event>(true, false);
  {
    std::lock_guard lock(mu_);
    closing_ = false;
    line_broken_ = false;
  }
  try {
    thread_ = std::thread(&LinkProcedure::ReceiveLoop, this);
  } catch (const std::system_error&) {
    port_->Close();
    port_.reset();
    stop_.reset();
    return link_result::kSetupFailed;
  }
  initialised_ = true;
  return link_result::kOk;
}

void LinkProcedure::CloseLink() {
  if (port_ == nullptr) return;
  initialised_ = false;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  answer_cv_.notify_all();
  stop_->Set();
  if (thread_.joinable()) thread_.join();
  // Let the last characters leave, but not for long.
  for (int i = 0; i < 5 && port_->BytesPendingOut() > 0; ++i) plat::Sleep(1);
  port_->Purge(true, true);
  port_->Close();
  port_.reset();
  stop_.reset();
}

int LinkProcedure::Shutdown() {
  {
    std::lock_guard lock(mu_);
    receiver_.ClearBusy();
  }
  CloseLink();
  CompleteQueued();
  return link_result::kOk;
}

int LinkProcedure::Receive(Ecb* ecb) {
  if (!initialised_) return link_result::kNotInitialised;
  if (ecb == nullptr) {
    CompleteQueued();
    return link_result::kOk;
  }
  std::lock_guard lock(mu_);
  receiver_.Append(ecb);
  return link_result::kOk;
}

// Empties the receive queue and calls the completions, flags unchanged.
void LinkProcedure::CompleteQueued() {
  std::vector<Ecb*> queued;
  {
    std::lock_guard lock(mu_);
    queued = receiver_.TakeAll();
    ++events_;
  }
  event_cv_.notify_all();
  for (Ecb* e : queued)
    if (e->completion != nullptr) e->completion(e);
}

void LinkProcedure::Describe(Ecb* ecb, uint8_t* buffer, uint16_t length, uint16_t block_size) {
  std::lock_guard lock(mu_);
  ecb->buffer = buffer;
  ecb->length = length;
  ecb->block_size = block_size;
}

Ecb* LinkProcedure::CurrentEcb() const {
  std::lock_guard lock(mu_);
  return receiver_.Head();
}

void LinkProcedure::SetNotify(Notify notify) {
  std::lock_guard lock(mu_);
  notify_ = std::move(notify);
}

uint16_t LinkProcedure::Flags(const Ecb* ecb) const {
  std::lock_guard lock(mu_);
  return ecb->flags;
}

uint16_t LinkProcedure::Count(const Ecb* ecb) const {
  std::lock_guard lock(mu_);
  return ecb->count;
}

int LinkProcedure::RepeatsInDoubt() const {
  std::lock_guard lock(mu_);
  return repeats_in_doubt_;
}

bool LinkProcedure::HeardDuringLastSend() const {
  std::lock_guard lock(mu_);
  return heard_during_send_;
}

bool LinkProcedure::LineBroken() const {
  std::lock_guard lock(mu_);
  return line_broken_;
}

// The reception in progress fails at once instead of waiting out its limit,
// and a sender waiting for an answer gives up.
void LinkProcedure::BreakLine() {
  {
    std::lock_guard lock(mu_);
    if (line_broken_) return;
    line_broken_ = true;
    if (Ecb* head = receiver_.Head(); head != nullptr)
      head->flags = static_cast<uint16_t>((head->flags | ecb_flag::kFailed) & ~ecb_flag::kBusy);
    receiver_.ClearBusy();
    ++events_;
  }
  event_cv_.notify_all();
  answer_cv_.notify_all();
}

bool LinkProcedure::WaitReceiverIdle(int timeout_ms) const {
  std::unique_lock lock(mu_);
  return answer_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return !receiver_.busy() || closing_; });
}

uint64_t LinkProcedure::EventCount() const {
  std::lock_guard lock(mu_);
  return events_;
}

bool LinkProcedure::WaitForEvent(uint64_t seen, int timeout_ms) const {
  std::unique_lock lock(mu_);
  return event_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return events_ != seen; });
}

void LinkProcedure::WriteChar(uint8_t c) {
  std::lock_guard lock(write_mu_);
  port_->Write(&c, 1);
}

void LinkProcedure::ReceiveLoop() {
  uint8_t chunk[64];
  int have = 0, next = 0;
  uint32_t limit = 0;  // T: the time limit the receiver asked for, 0 none
  uint32_t last_call = plat::GetTickCount();
  while (!stop_->IsSet()) {
    if (next == have) {
      int wait_ms = -1;
      if (limit != 0) {
        const uint32_t elapsed = static_cast<uint16_t>(plat::GetTickCount() - last_call);
        wait_ms = elapsed > limit ? 0 : static_cast<int>(limit - elapsed + 1);
      }
      const plat::WaitResult r = port_->WaitReadable(wait_ms, stop_.get());
      if (r == plat::WaitResult::Stopped) break;
      int got = 0;
      if (r == plat::WaitResult::Readable) got = port_->Read(chunk, sizeof chunk, 0);
      if (r == plat::WaitResult::Error || got < 0) {
        // A broken line (the other end hung up): nothing more will come.
        BreakLine();
        stop_->Wait(50);
        continue;
      }
      have = got;
      next = 0;
    }
    const bool pending = next < have;
    const bool time_out =
        !pending && limit != 0 && static_cast<uint16_t>(plat::GetTickCount() - last_call) > limit;
    if (!pending && !time_out) continue;
    limit = Dispatch(pending ? &chunk[next++] : nullptr);
    last_call = plat::GetTickCount();
  }
}

uint32_t LinkProcedure::Dispatch(const uint8_t* c) {
  Actions actions;
  uint32_t limit = 0;
  std::unique_lock<std::mutex> writing;
  {
    std::lock_guard lock(mu_);
    // An STX while the sender waits for the answer to its block check: the
    // other station took the block (its acknowledgement was lost) and sends
    // a telegram of its own. The sender learns it; the receiver takes the STX.
    if (c != nullptr) ++chars_heard_;
    const bool taken_over = c != nullptr && *c == kStx && sender_waiting_ && !sender_active_;
    if (c != nullptr && (sender_active_ || sender_waiting_)) {
      // The sender's answer.
      mailbox_ = *c;
      sender_waiting_ = false;
      answer_cv_.notify_all();
      if (!taken_over) return 0;
    }
    const Ecb* head = receiver_.Head();
    const uint16_t before = head != nullptr ? head->flags : 0;
    limit = c != nullptr ? receiver_.OnChar(*c, actions) : receiver_.OnTimeOut(actions);
    if (actions.any_completed() || (head != nullptr && head->flags != before)) {
      ++events_;
      event_cv_.notify_all();
    }
    // The receiver's answer goes on the line before a sender that waited for
    // the receiver can write its STX.
    writing = std::unique_lock(write_mu_);
    if (!receiver_.busy()) answer_cv_.notify_all();
  }
  Run(actions, writing);
  return limit;
}

void LinkProcedure::Run(const Actions& actions, std::unique_lock<std::mutex>& writing) {
  for (const Actions::Action& a : actions)
    if (a.completed == nullptr) port_->Write(&a.c, 1);
  writing.unlock();
  for (const Actions::Action& a : actions) {
    if (a.completed == nullptr) continue;
    if (a.completion != nullptr) a.completion(a.completed);
    Notify notify;
    {
      std::lock_guard lock(mu_);
      notify = notify_;
    }
    if (notify) notify(a.completed);
    // Pollers waiting for the completion's effects look again.
    {
      std::lock_guard lock(mu_);
      ++events_;
    }
    event_cv_.notify_all();
  }
}

}  // namespace serlink
