#pragma once
// A port that hands every call to another one; wrappers that change a few
// calls (what the line does to characters, how they are delivered) derive
// from it and override those.
#include "platform/serial.h"

namespace ksim {

class ForwardingPort : public plat::SerialPort {
 public:
  explicit ForwardingPort(plat::SerialPort& inner) : inner_(inner) {}

  plat::OpenResult Open(const std::string& name) override { return inner_.Open(name); }
  void Close() override { inner_.Close(); }
  bool IsOpen() const override { return inner_.IsOpen(); }
  bool Configure(uint32_t baud, plat::Parity parity, int data_bits, int stop_bits) override {
    return inner_.Configure(baud, parity, data_bits, stop_bits);
  }
  bool SetRts(bool on) override { return inner_.SetRts(on); }
  bool SetDtr(bool on) override { return inner_.SetDtr(on); }
  int Write(const uint8_t* data, size_t size) override { return inner_.Write(data, size); }
  int Read(uint8_t* data, size_t size, int timeout_ms) override { return inner_.Read(data, size, timeout_ms); }
  int ReadExact(uint8_t* data, size_t size, int timeout_ms) override {
    return inner_.ReadExact(data, size, timeout_ms);
  }
  plat::WaitResult WaitReadable(int timeout_ms, const plat::Event* stop) override {
    return inner_.WaitReadable(timeout_ms, stop);
  }
  int BytesWaitingIn() override { return inner_.BytesWaitingIn(); }
  int BytesPendingOut() override { return inner_.BytesPendingOut(); }
  bool Purge(bool input, bool output) override { return inner_.Purge(input, output); }
  bool Drain() override { return inner_.Drain(); }

 protected:
  plat::SerialPort& inner_;
};

}  // namespace ksim
