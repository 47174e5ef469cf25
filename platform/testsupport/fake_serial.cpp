/*
 * Simulates a serial port in memory: scripted bytes go into an input queue, and reads take them
 * out. Write also feeds that queue when the written stream ends with a rule's pattern. One mutex
 * guards the state, and the readable_ event mirrors whether input is queued, so that a reader can
 * sleep without holding the mutex. Commands are recorded with their tick for tests to inspect.
 */
#include "platform/fake_serial.h"

#include <algorithm>

#include "platform/port_waits.h"
#include "platform/ticks.h"

namespace plat {

FakeSerialPort::FakeSerialPort() {
  open_result_.status = OpenStatus::Ok;
  open_result_.device = "/dev/fake";
}

FakeSerialPort::~FakeSerialPort() = default;

void FakeSerialPort::SetOpenResult(const OpenResult& result) {
  std::lock_guard lock(mu_);
  open_result_ = result;
}

void FakeSerialPort::PushInput(const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(mu_);
  input_.insert(input_.end(), bytes.begin(), bytes.end());
  SyncReadable();
}

void FakeSerialPort::PushInput(std::string_view bytes) { PushInput(std::vector<uint8_t>(bytes.begin(), bytes.end())); }

void FakeSerialPort::AnswerWhen(const std::vector<uint8_t>& written, const std::vector<uint8_t>& answer, bool once) {
  std::lock_guard lock(mu_);
  rules_.push_back(Rule{written, answer, once});
}

void FakeSerialPort::FailWrites(bool fail) {
  std::lock_guard lock(mu_);
  fail_writes_ = fail;
}

std::vector<FakeSerialCall> FakeSerialPort::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<FakeSerialCall> FakeSerialPort::Calls(FakeSerialCall::Kind kind) const {
  std::lock_guard lock(mu_);
  std::vector<FakeSerialCall> out;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
               [kind](const FakeSerialCall& c) { return c.kind == kind; });
  return out;
}

std::vector<uint8_t> FakeSerialPort::Written() const {
  std::lock_guard lock(mu_);
  return written_;
}

// Rules, their used marks and queued input survive. Patterns match only bytes written after this
// point, because the stream starts empty again.
void FakeSerialPort::ClearCalls() {
  std::lock_guard lock(mu_);
  calls_.clear();
  written_.clear();
}

bool FakeSerialPort::Rts() const {
  std::lock_guard lock(mu_);
  return rts_;
}

bool FakeSerialPort::Dtr() const {
  std::lock_guard lock(mu_);
  return dtr_;
}

// Replaces the tick 0 that callers pass as a placeholder. Recording under mu_ keeps the list in
// call order.
void FakeSerialPort::Record(FakeSerialCall call) {
  call.tick = GetTickCount();
  calls_.push_back(std::move(call));
}

// Must follow every change to input_: a stale event would leave a reader asleep beside queued
// bytes, or wake it for an empty queue.
void FakeSerialPort::SyncReadable() {
  if (input_.empty())
    readable_.Reset();
  else
    readable_.Set();
}

OpenResult FakeSerialPort::Open(const std::string& name) {
  std::lock_guard lock(mu_);
  Record({FakeSerialCall::Open, 0, 0, {}, name});
  open_ = open_result_.ok();
  // A real open starts with both lines released.
  if (open_) rts_ = dtr_ = false;
  return open_result_;
}

void FakeSerialPort::Close() {
  std::lock_guard lock(mu_);
  // Closing a closed port leaves no record.
  if (!open_) return;
  Record({FakeSerialCall::Close, 0, 0, {}, {}});
  open_ = false;
  rts_ = dtr_ = false;
}

bool FakeSerialPort::IsOpen() const {
  std::lock_guard lock(mu_);
  return open_;
}

bool FakeSerialPort::Configure(uint32_t baud, Parity, int, int) {
  std::lock_guard lock(mu_);
  Record({FakeSerialCall::Configure, 0, baud, {}, {}});
  return open_;
}

bool FakeSerialPort::SetRts(bool on) {
  std::lock_guard lock(mu_);
  Record({FakeSerialCall::SetRts, 0, on ? 1 : 0, {}, {}});
  // The call is recorded even on a closed port, but the line state changes only while open.
  if (open_) rts_ = on;
  return open_;
}

bool FakeSerialPort::SetDtr(bool on) {
  std::lock_guard lock(mu_);
  Record({FakeSerialCall::SetDtr, 0, on ? 1 : 0, {}, {}});
  if (open_) dtr_ = on;
  return open_;
}

int FakeSerialPort::Write(const uint8_t* data, size_t size) {
  std::lock_guard lock(mu_);
  // Recorded before the failure check, so a failed write shows up in Calls but not in Written.
  Record({FakeSerialCall::Write, 0, static_cast<int64_t>(size), {data, data + size}, {}});
  if (!open_ || fail_writes_) return -1;
  // Matching after each byte finds patterns split over several writes or repeated in one: for
  // pattern AB, writing ABAB queues the answer twice, or once if the rule is limited to that.
  for (size_t i = 0; i < size; ++i) {
    written_.push_back(data[i]);
    for (Rule& r : rules_) {
      // An empty pattern would match after every byte. The length check keeps the backward
      // comparison below from running past the start of written_.
      if (r.written.empty() || (r.once && r.used) || written_.size() < r.written.size()) continue;
      if (std::equal(r.written.rbegin(), r.written.rend(), written_.rbegin())) {
        r.used = true;
        input_.insert(input_.end(), r.answer.begin(), r.answer.end());
      }
    }
  }
  SyncReadable();
  return static_cast<int>(size);
}

int FakeSerialPort::Read(uint8_t* data, size_t size, int timeout_ms) {
  {
    // This lock must end before the wait, since PushInput needs the mutex to deliver the bytes
    // being waited for.
    std::lock_guard lock(mu_);
    if (!open_) return -1;
  }
  // Input may come from another thread; wait for it like a real port would.
  if (size > 0) readable_.Wait(timeout_ms);
  // The state may have changed during the wait: after a timeout n can be 0, and a port closed
  // meanwhile gives -1.
  std::lock_guard lock(mu_);
  const size_t n = std::min(size, input_.size());
  FakeSerialCall call{FakeSerialCall::Read, 0, static_cast<int64_t>(size), {input_.begin(), input_.begin() + n}, {}};
  std::copy_n(input_.begin(), n, data);
  input_.erase(input_.begin(), input_.begin() + n);
  SyncReadable();
  Record(std::move(call));
  return open_ ? static_cast<int>(n) : -1;
}

int FakeSerialPort::ReadExact(uint8_t* data, size_t size, int timeout_ms) {
  return ReadUntilDeadline(*this, data, size, timeout_ms);
}

WaitResult FakeSerialPort::WaitReadable(int timeout_ms, const Event* stop) {
  // IsOpen takes and releases mu_ itself, so the wait below runs unlocked and PushInput can end
  // it.
  if (!IsOpen()) return WaitResult::Error;
  return WaitFdReadable(readable_.PollFd(), timeout_ms, stop);
}

int FakeSerialPort::BytesWaitingIn() {
  std::lock_guard lock(mu_);
  return open_ ? static_cast<int>(input_.size()) : -1;
}

int FakeSerialPort::BytesPendingOut() {
  std::lock_guard lock(mu_);
  // Write takes its bytes at once, so an open port has nothing pending.
  return open_ ? 0 : -1;
}

bool FakeSerialPort::Purge(bool input, bool output) {
  std::lock_guard lock(mu_);
  // Purging both directions is recorded as 3. Only input has a queue to empty; the output flag
  // leaves written_ alone.
  Record({FakeSerialCall::Purge, 0, (input ? 1 : 0) + (output ? 2 : 0), {}, {}});
  if (input) input_.clear();
  SyncReadable();
  return open_;
}

bool FakeSerialPort::Drain() {
  std::lock_guard lock(mu_);
  Record({FakeSerialCall::Drain, 0, 0, {}, {}});
  return open_;
}

}  // namespace plat
