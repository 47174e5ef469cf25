#pragma once
// The board's characters as a USB serial adapter delivers them: held back and
// handed on together at the next tick of its latency timer (every frame_ms),
// or at once when a full USB packet (62 characters) waits. Characters from the
// host pass unchanged. A benchmark mode: it shows what the adapter's timer
// costs a job.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/serial.h"

namespace ksim {

class FramedPort : public plat::SerialPort {
 public:
  FramedPort(plat::SerialPort& inner, uint32_t frame_ms);
  ~FramedPort() override;

  plat::OpenResult Open(const std::string& name) override { return inner_.Open(name); }
  void Close() override { inner_.Close(); }
  bool IsOpen() const override { return inner_.IsOpen(); }
  bool Configure(uint32_t baud, plat::Parity parity, int data_bits, int stop_bits) override {
    return inner_.Configure(baud, parity, data_bits, stop_bits);
  }
  bool SetRts(bool on) override { return inner_.SetRts(on); }
  bool SetDtr(bool on) override { return inner_.SetDtr(on); }
  // Queues the characters for the next frame; never blocks.
  int Write(const uint8_t* data, size_t size) override;
  int Read(uint8_t* data, size_t size, int timeout_ms) override { return inner_.Read(data, size, timeout_ms); }
  int ReadExact(uint8_t* data, size_t size, int timeout_ms) override {
    return inner_.ReadExact(data, size, timeout_ms);
  }
  plat::WaitResult WaitReadable(int timeout_ms, const plat::Event* stop) override {
    return inner_.WaitReadable(timeout_ms, stop);
  }
  int BytesWaitingIn() override { return inner_.BytesWaitingIn(); }
  int BytesPendingOut() override;
  bool Purge(bool input, bool output) override { return inner_.Purge(input, output); }
  // Waits until the held characters went out.
  bool Drain() override;

  static constexpr size_t kPacketChars = 62;

 private:
  using Clock = std::chrono::steady_clock;
  void Deliver();

  plat::SerialPort& inner_;
  const Clock::duration frame_;
  const Clock::time_point start_ = Clock::now();
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<uint8_t> held_;  // guarded by mu_
  bool stop_ = false;          // guarded by mu_
  std::thread thread_;
};

}  // namespace ksim
