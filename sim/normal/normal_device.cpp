/*
 * Simulates the device's end of the line: bytes go into Feed, which builds request frames and
 * returns the answers. A complete frame with a good check goes to Handle, which records it, looks
 * for a fault with MatchFault and lets either ApplyFault or Serve produce the reply. One mutex
 * guards all the state. The public methods take it, while the private ones expect it to be held,
 * so they must not call the public ones.
 */
#include "sim/normal/normal_device.h"

#include "sim/normal/wire_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

namespace sim_normal {

using namespace wire;
namespace {
constexpr uint8_t kHello = 0x01;
// A frame whose bytes stop for this long is dropped, as the firmware's
// receiver does: a stray byte on the line does not swallow the next request.
constexpr std::chrono::milliseconds kFrameGap{500};
}  // namespace

// The block length counts the data plus one and is sent low byte first; the check is the XOR of
// all bytes before it. Command 0x64 without data becomes 64 01 00 65. Data must not exceed 65534
// bytes, or the 16-bit length wraps.
Bytes Frame(uint8_t command, const Bytes& data) {
  uint16_t len = static_cast<uint16_t>(data.size() + 1);
  Bytes out;
  out.reserve(data.size() + 4);
  out.push_back(command);
  out.push_back(static_cast<uint8_t>(len));
  out.push_back(static_cast<uint8_t>(len >> 8));
  for (uint8_t b : data) out.push_back(b);
  uint8_t check = static_cast<uint8_t>(command ^ (len >> 8) ^ (len & 0xFF));
  for (uint8_t b : data) check ^= b;
  out.push_back(check);
  return out;
}

NormalDevice::NormalDevice() : sysinfo_(77, 0) {
  // Serial 123456/D7, software 2.1.7, 2000-01-01, 2048 kB with 1024 free,
  // language 1, 57600 Bd, battery 87 %.
  const uint8_t head[18] = {0x17, 0x56, 0x34, 0x12, 2, 1, 7, 0x80, 0x43, 0x6D, 0x38, 0x00, 0x08, 0x00, 0x04, 1, 2, 87};
  std::copy(std::begin(head), std::end(head), sysinfo_.begin());
  const char name[] = "Kervo Sim";
  // The closing zero is not copied; the rest of the field is already zero from the initial fill.
  std::copy(name, name + sizeof name - 1, sysinfo_.begin() + 18);
  clock_ = 946684800;
  languages_ = {"English", "Deutsch", "Francais"};
  log_file_ = {2};
  // Two entries of 10 bytes follow the count of 2 set above, one hour apart; the result -1 is
  // stored as 0xFFFFFFFF.
  for (auto [code, stamp, result] : {std::tuple{3u, 946684800u, 0}, std::tuple{7u, 946688400u, -1}}) {
    Put16(log_file_, static_cast<uint16_t>(code));
    Put32(log_file_, stamp);
    Put32(log_file_, static_cast<uint32_t>(result));
  }
  for (uint8_t n = 0; n < 3; ++n) {
    TimeSignal s;
    s.number = n;
    s.time_stamp = 946684800u + n * 60u;
    s.channel = n;
    s.length_code = n;
    s.scaling = 0.1f;
    // The three signals cover a half-length, a full-length and an empty recording.
    size_t count = n == 0 ? 4096 : n == 1 ? 8192 : 0;
    for (size_t i = 0; i < count; ++i)
      s.samples.push_back(static_cast<int16_t>(1000.0 * std::sin(static_cast<double>(i) / 16.0)));
    signals_.push_back(s);
  }
}

void NormalDevice::Restart() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the partial frame goes; stored data, faults and received frames survive a restart.
  pending_.clear();
}

void NormalDevice::AddFault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(fault);
  // fault_seen_ runs parallel to faults_, one counter for each index, so both have to grow and be
  // cleared together.
  fault_seen_.push_back(0);
}
void NormalDevice::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
  fault_seen_.clear();
}
void NormalDevice::SetEchoByte(uint8_t b) {
  std::lock_guard<std::mutex> lock(mutex_);
  echo_ = b;
}
void NormalDevice::SetClock(uint32_t t) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The clock does not run by itself: it keeps this value until the next SetClock or set-time
  // command.
  clock_ = t;
}
uint32_t NormalDevice::Clock() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clock_;
}
void NormalDevice::SetLanguages(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(mutex_);
  languages_ = names;
}
void NormalDevice::AddTimeSignal(const TimeSignal& s) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Numbers stay unique: a signal with a known number replaces the old one and moves to the end of
  // the list.
  signals_.erase(std::remove_if(signals_.begin(), signals_.end(), [&](const TimeSignal& o) { return o.number == s.number; }),
                 signals_.end());
  signals_.push_back(s);
}
void NormalDevice::AddFreeMeasurement(const Bytes& r) {
  std::lock_guard<std::mutex> lock(mutex_);
  free_measurements_.push_back(r);
}
void NormalDevice::AddTemplate(const Bytes& r) {
  std::lock_guard<std::mutex> lock(mutex_);
  templates_.push_back(r);
}
void NormalDevice::SetLogFile(const Bytes& d) {
  std::lock_guard<std::mutex> lock(mutex_);
  log_file_ = d;
}
void NormalDevice::SetSystemInfoByte(size_t offset, uint8_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Offsets beyond the block are ignored. Offsets 7 to 10 have no visible effect, since the system
  // info answer puts the clock there.
  if (offset < sysinfo_.size()) sysinfo_[offset] = value;
}
std::vector<ReceivedFrame> NormalDevice::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}
bool NormalDevice::WaitReceived(size_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The mutex is released while waiting, so Feed can go on in another thread. Frames already
  // recorded count, so this may return at once.
  return received_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return received_.size() >= count; });
}
void NormalDevice::ClearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}
size_t NormalDevice::ConfigurationCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return configurations_.size();
}
int NormalDevice::connects() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connects_;
}

// Returns the first fault that strikes, in the order they were added, and uses up one of its
// times. The pointer leads into faults_ and holds only until that list changes. Command 0 does not
// cover the connect byte, which has to be named as command 1.
const Fault* NormalDevice::MatchFault(uint8_t command) {
  for (size_t i = 0; i < faults_.size(); ++i) {
    Fault& f = faults_[i];
    bool matches = f.command == command || (f.command == 0 && command != kHello);
    if (!matches || f.times == 0) continue;
    // With skip 2 the counter reads 0 and 1 for the first two matches, which pass, and the third
    // is struck.
    if (fault_seen_[i]++ < f.skip) continue;
    if (f.times > 0) --f.times;
    return &f;
  }
  return nullptr;
}

Bytes NormalDevice::Feed(const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  Bytes out;
  const auto now = std::chrono::steady_clock::now();
  // Has to run before last_byte_ is renewed, or the gap would always measure zero. Empty calls do
  // not renew it.
  if (size > 0 && !pending_.empty() && now - last_byte_ > kFrameGap) pending_.clear();
  if (size > 0) last_byte_ = now;
  for (size_t i = 0; i < size; ++i) {
    // Between frames a lone 0x01 is the connect handshake.
    if (pending_.empty() && data[i] == kHello) {
      const Fault* f = MatchFault(kHello);
      // Whatever its kind, a fault on the connect byte means silence.
      if (!f) out.push_back(echo_);
      continue;
    }
    pending_.push_back(data[i]);
    if (pending_.size() < 3) continue;
    uint16_t len = U16(pending_, 1);
    // A valid length is at least 1, and len - 1 below relies on that.
    if (len == 0) {
      pending_.clear();
      Bytes nak = Nak(16);
      out.insert(out.end(), nak.begin(), nak.end());
      continue;
    }
    // The whole frame is the length plus 3: a length of 5 means 8 bytes, of which 4 are data.
    if (pending_.size() < static_cast<size_t>(len) + 3) continue;
    uint8_t command = pending_[0];
    Bytes payload(pending_.begin() + 3, pending_.begin() + 3 + (len - 1));
    uint8_t check = static_cast<uint8_t>(command ^ (len >> 8) ^ (len & 0xFF));
    for (uint8_t b : payload) check ^= b;
    bool check_ok = check == pending_.back();
    // Emptied before the answer is made, so the next byte of the same chunk starts a new frame;
    // the answers to several requests are joined in order.
    pending_.clear();
    // A frame with a bad check is neither recorded nor counted against a fault.
    Bytes reply = check_ok ? Handle(command, payload) : Nak(2);
    out.insert(out.end(), reply.begin(), reply.end());
  }
  return out;
}

Bytes NormalDevice::Handle(uint8_t command, const Bytes& data) {
  // Recorded before the faults are looked up, so a test also sees requests that get no reply.
  received_.push_back({command, data});
  received_cv_.notify_all();
  const Fault* f = MatchFault(command);
  if (f) return ApplyFault(*f, command, data);
  bool reply = true;
  Bytes out = Serve(command, data, reply);
  return reply ? out : Bytes{};
}

// The kinds that return from the switch do not carry out the command, so the stored data stays as
// it was. WrongCheck and ShortData do carry it out and only damage the reply.
Bytes NormalDevice::ApplyFault(const Fault& f, uint8_t command, const Bytes& data) {
  switch (f.kind) {
    case Fault::Kind::Nak: return Nak(f.code);
    case Fault::Kind::NoReply: return {};
    case Fault::Kind::AckBlockLength: return {kAck, f.code, 0, 0x07};
    case Fault::Kind::ZeroBlockLength: return {kAck, 0, 0, kAck};
    case Fault::Kind::LengthOne: return AckThen(command, {});
    case Fault::Kind::WrongCheck:
    case Fault::Kind::ShortData: break;
  }
  bool answer = true;
  Bytes reply = Serve(command, data, answer);
  // Commands that are not answered have no reply to damage; back() on an empty reply would be
  // undefined.
  if (reply.empty()) return reply;
  if (f.kind == Fault::Kind::WrongCheck) {
    // XOR with a value other than zero is certain to change the check byte.
    reply.back() ^= 0x5A;
  } else {
    // The last frame claims its full length but its last data byte and check never come.
    reply.resize(reply.size() >= 6 ? reply.size() - 2 : reply.size() - 1);
  }
  return reply;
}

}  // namespace sim_normal
