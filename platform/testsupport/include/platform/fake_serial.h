#pragma once
// A serial port for tests of code that drives a port: it records every
// command with its tick count (modem-line sequences, delays, written bytes)
// and serves reads from a scripted input queue. Not for real lines.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event.h"
#include "platform/serial.h"

namespace plat {

struct FakeSerialCall {
  enum Kind { Open, Close, Configure, SetRts, SetDtr, Write, Read, Purge, Drain };
  Kind kind;
  uint32_t tick;               // GetTickCount() at the call
  int64_t value = 0;           // Configure: baud; SetRts/SetDtr: 1 or 0;
                               // Purge: 1 input + 2 output; Read: bytes asked for
  std::vector<uint8_t> bytes;  // Write: bytes written; Read: bytes returned
  std::string text;            // Open: the name
};

// Queries (IsOpen, WaitReadable, BytesWaitingIn, BytesPendingOut) are not recorded.
class FakeSerialPort : public SerialPort {
 public:
  FakeSerialPort();
  ~FakeSerialPort() override;

  // --- script ---
  // The result the next Open calls give (default: Ok with device "/dev/fake").
  void SetOpenResult(const OpenResult& result);
  // Bytes the port receives, available to reads at once.
  void PushInput(const std::vector<uint8_t>& bytes);
  void PushInput(std::string_view bytes);
  // Whenever the written byte stream ends with `written`, `answer` is queued as
  // input (once only when `once`).
  void AnswerWhen(const std::vector<uint8_t>& written, const std::vector<uint8_t>& answer, bool once = false);
  // Writes fail (-1) while set.
  void FailWrites(bool fail);

  // --- record ---
  std::vector<FakeSerialCall> Calls() const;
  std::vector<FakeSerialCall> Calls(FakeSerialCall::Kind kind) const;
  std::vector<uint8_t> Written() const;  // all bytes written since the last ClearCalls
  void ClearCalls();
  bool Rts() const;
  bool Dtr() const;

  // --- SerialPort ---
  OpenResult Open(const std::string& name) override;
  void Close() override;
  bool IsOpen() const override;
  bool Configure(uint32_t baud, Parity parity = Parity::None, int data_bits = 8, int stop_bits = 1) override;
  bool SetRts(bool on) override;
  bool SetDtr(bool on) override;
  int Write(const uint8_t* data, size_t size) override;
  int Read(uint8_t* data, size_t size, int timeout_ms) override;
  int ReadExact(uint8_t* data, size_t size, int timeout_ms) override;
  WaitResult WaitReadable(int timeout_ms, const Event* stop) override;
  int BytesWaitingIn() override;
  int BytesPendingOut() override;
  bool Purge(bool input, bool output) override;
  bool Drain() override;

 private:
  struct Rule {
    std::vector<uint8_t> written, answer;
    bool once;
    bool used = false;
  };
  void Record(FakeSerialCall call);  // with mu_ held
  void SyncReadable();               // with mu_ held

  mutable std::mutex mu_;
  Event readable_{true, false};  // set while input is queued
  OpenResult open_result_;
  bool open_ = false;
  bool rts_ = false, dtr_ = false;
  bool fail_writes_ = false;
  std::vector<uint8_t> input_;
  std::vector<uint8_t> written_;
  std::vector<Rule> rules_;
  std::vector<FakeSerialCall> calls_;
};

}  // namespace plat
