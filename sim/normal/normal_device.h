#pragma once
// The Kervo in normal mode: the answer byte of the connect handshake, every
// service command with ACK, response or NAK, the stored data it serves, and
// faults on request. Bytes in, bytes out; no I/O here.
#include <array>
#include <cstdint>
#include <map>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace sim_normal {

using Bytes = std::vector<uint8_t>;

struct Fault {
  enum class Kind {
    Nak,             // NAK with `code`
    NoReply,         // swallow the request
    WrongCheck,      // the reply's last frame has a wrong check byte
    ShortData,       // the response frame claims its length but ends early
    AckBlockLength,  // the ACK claims block length `code` (> 1)
    ZeroBlockLength, // the ACK's header carries block length 0
    LengthOne,       // the response frame comes without data (block length 1)
  };
  uint8_t command = 0;  // 0 = any command
  Kind kind = Kind::Nak;
  uint8_t code = 9;
  int skip = 0;    // matching requests served normally first
  int times = -1;  // how often it strikes, -1 = always
};

struct ReceivedFrame {
  uint8_t command = 0;
  Bytes data;
};

struct TimeSignal {
  uint32_t number = 0;
  uint32_t time_stamp = 0;
  uint8_t channel = 0;
  uint8_t length_code = 0;
  float scaling = 1.0f, sampling_rate = 2560.0f, speed = 0.0f;
  std::array<uint8_t, 16> id{};
  std::vector<int16_t> samples;
};

class NormalDevice {
 public:
  NormalDevice();

  // Feeds bytes from the host; returns the bytes the device sends back.
  Bytes Feed(const uint8_t* data, size_t size);

  // The firmware starts again: a frame half received is gone.
  void Restart();

  // --- Set-up and inspection (thread-safe) ---
  void AddFault(const Fault& fault);
  void ClearFaults();
  void SetEchoByte(uint8_t b);
  void SetClock(uint32_t device_time);
  uint32_t Clock() const;
  void SetLanguages(const std::vector<std::string>& names);
  void AddTimeSignal(const TimeSignal& signal);
  void AddFreeMeasurement(const Bytes& record);
  void AddTemplate(const Bytes& record);
  void SetLogFile(const Bytes& data);  // the raw response of command 202
  void SetSystemInfoByte(size_t offset, uint8_t value);
  std::vector<ReceivedFrame> Received() const;
  // Waits until `count` frames have arrived (requests without a reply are
  // only seen later); false when the time passed first.
  bool WaitReceived(size_t count, int timeout_ms) const;
  void ClearReceived();
  size_t ConfigurationCount() const;
  int connects() const;

 private:
  friend struct ServiceCommands;  // the handlers of the service commands

  Bytes Handle(uint8_t command, const Bytes& data);
  Bytes Serve(uint8_t command, const Bytes& data, bool& reply);
  const Fault* MatchFault(uint8_t command);
  Bytes ApplyFault(const Fault& f, uint8_t command, const Bytes& data);

  mutable std::mutex mutex_;
  mutable std::condition_variable received_cv_;
  Bytes pending_;  // bytes of an incomplete frame
  std::chrono::steady_clock::time_point last_byte_{};
  uint8_t echo_ = 0x01;
  std::vector<Fault> faults_;
  std::vector<int> fault_seen_;
  std::vector<ReceivedFrame> received_;
  int connects_ = 0;

  // Device state.
  Bytes sysinfo_;
  uint32_t clock_ = 0;
  std::vector<std::string> languages_;
  std::array<uint8_t, 16> dbid_{};
  std::vector<Bytes> configurations_, batch_, templates_, free_measurements_;
  int announced_configs_ = -1;
  std::vector<Bytes> bal_points_, bal_templates_;
  std::map<int32_t, std::vector<Bytes>> bal_steps_;
  int announced_points_ = -1;
  Bytes log_file_;
  std::vector<Bytes> units_;
  std::vector<TimeSignal> signals_;
};

Bytes Frame(uint8_t command, const Bytes& data);

}  // namespace sim_normal
