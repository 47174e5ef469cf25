#pragma once
// The board's end of a pseudo-terminal: the master side as a serial port.
// The board keeps one handle of the terminal side open itself, so the host
// may open and close the device path as often as it likes without the
// master seeing a hang-up; the terminal side is raw (no echo).
#include <memory>
#include <string>

#include "platform/serial.h"

namespace ksim {

class PtyPort : public plat::SerialPort {
 public:
  static std::unique_ptr<PtyPort> Create(std::string* error);
  ~PtyPort() override;

  // Path the host opens, e.g. /dev/pts/5.
  const std::string& DevicePath() const { return path_; }

  plat::OpenResult Open(const std::string& name) override;
  void Close() override;
  bool IsOpen() const override { return master_ >= 0; }
  bool Configure(uint32_t baud, plat::Parity parity, int data_bits, int stop_bits) override;
  bool SetRts(bool) override { return true; }
  bool SetDtr(bool) override { return true; }
  int Write(const uint8_t* data, size_t size) override;
  int Read(uint8_t* data, size_t size, int timeout_ms) override;
  int ReadExact(uint8_t* data, size_t size, int timeout_ms) override;
  plat::WaitResult WaitReadable(int timeout_ms, const plat::Event* stop) override;
  int BytesWaitingIn() override;
  int BytesPendingOut() override;
  bool Purge(bool input, bool output) override;
  bool Drain() override { return true; }

 private:
  PtyPort() = default;
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace ksim
