#pragma once
// Sending and receiving frames on a serial port: the flush before each
// request, the wait for the output to drain, block reads with a limit on the
// time without progress, and the receive results with the last-error rule.
#include <cstdint>
#include <functional>
#include <string>

#include "forms/protocol/debug_channel.h"
#include "forms/protocol/frame.h"

namespace plat {
class SerialPort;
}

namespace forms {

struct t_transport_limits {
  int echo_ms = 1000;    // connect: the answer byte
  int idle_ms = 10000;   // draining the output, each block read: time without progress
  int pump_slice_ms = 20;  // longest wait between two calls of the pump
};

// ReceiveFrame results besides the block length.
constexpr int kRxOtherCommand = -1;
constexpr int kRxNoHeader = -2;
constexpr int kRxTooLong = -3;
constexpr int kRxNoData = -4;
constexpr int kRxBadCheck = -5;
constexpr int kRxLengthDiffers = -6;

class t_dec_transport {
 public:
  t_dec_transport(plat::SerialPort& port, t_debug_channel& debug, const t_transport_limits& limits);

  // Called repeatedly while waiting (the window processes its events there).
  void SetPump(std::function<void()> pump) { pump_ = std::move(pump); }
  const t_transport_limits& limits() const { return limits_; }

  bool SendFrame(const t_dec_protocol& frame);
  int ReceiveFrame(t_dec_protocol& frame, uint8_t expected, bool variable, uint16_t max_length);
  bool WaitSendComplete();
  bool ReadBlock(uint8_t* buffer, size_t size);
  bool ReadHeader(t_dec_protocol& frame);
  bool ReadData(t_dec_protocol& frame, int length);

  // Waits up to timeout_ms for input; true when a byte can be read.
  bool WaitForInput(int timeout_ms);
  // Waits the whole time, pumping.
  void Pause(int ms);

  uint8_t last_error() const { return last_error_; }
  void set_last_error(uint8_t code) { last_error_ = code; }
  std::string ErrorText() const;

 private:
  void Progress(size_t got, size_t total);

  plat::SerialPort& port_;
  t_debug_channel& debug_;
  t_transport_limits limits_;
  std::function<void()> pump_;
  uint8_t last_error_ = 0;
};

}  // namespace forms
