#pragma once
// Helpers of the command library tests: scratch files, the scripted network
// library, and a port factory that hands out a shared recording port.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cmd/tests/fake_net/fake_net_control.h"
#include "platform/fake_serial.h"
#include "platform/library.h"
#include "platform/queue_thread.h"

namespace cmdtest {

// A field of a packed record, by value: gtest's checks bind references.
template <typename T>
T V(T value) {
  return value;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A short stop limit for the scope of a test, so a stop that gives up on a
// stuck operation does so quickly.
struct ShortStopLimit {
  explicit ShortStopLimit(uint32_t ms) { plat::SetStopLimitForTesting(ms); }
  ~ShortStopLimit() { plat::SetStopLimitForTesting(0); }
  ShortStopLimit(const ShortStopLimit&) = delete;
  ShortStopLimit& operator=(const ShortStopLimit&) = delete;
};

// Object records: a data record at a 24-bit address and the end record.
inline std::vector<uint8_t> DataRec(uint32_t address, const std::vector<uint8_t>& data, uint8_t type = 0xB9) {
  size_t length = data.size() + 5;
  std::vector<uint8_t> r{type, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                         static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address),
                         static_cast<uint8_t>(address >> 8), 0};
  r.insert(r.end(), data.begin(), data.end());
  r.push_back(0);
  return r;
}
inline std::vector<uint8_t> EndRec() { return {0x8A, 0x02, 0x00, 0x00, 0x74}; }

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The scripted network library, loaded from beside the test program.
class FakeNet {
 public:
  FakeNet() : path_(plat::DirectoryOf(plat::ExecutablePath()) + "/FakeNet.so") {
    handle_ = plat::LoadLibraryFile(path_);
    reset_ = reinterpret_cast<FakeNetResetFn>(plat::GetExport(handle_, "FakeNet_Reset"));
    queue_ = reinterpret_cast<FakeNetQueueReplyFn>(plat::GetExport(handle_, "FakeNet_QueueReply"));
    follow_ = reinterpret_cast<FakeNetQueueFollowingFn>(plat::GetExport(handle_, "FakeNet_QueueFollowing"));
    fail_ = reinterpret_cast<FakeNetFailCallFn>(plat::GetExport(handle_, "FakeNet_FailCall"));
    log_ = reinterpret_cast<FakeNetLogFn>(plat::GetExport(handle_, "FakeNet_Log"));
    count_ = reinterpret_cast<FakeNetSentCountFn>(plat::GetExport(handle_, "FakeNet_SentCount"));
    sent_ = reinterpret_cast<FakeNetSentFn>(plat::GetExport(handle_, "FakeNet_Sent"));
    count_replies_ = reinterpret_cast<FakeNetCountRepliesFn>(plat::GetExport(handle_, "FakeNet_CountReplies"));
    reset_();
  }
  ~FakeNet() { plat::FreeLibraryFile(handle_); }
  const std::string& Path() const { return path_; }
  bool Ok() const { return reset_ && queue_ && follow_ && fail_ && log_ && count_ && sent_ && count_replies_; }
  // The library tells how many bytes each reply brought.
  void CountReplies(bool on) { count_replies_(on ? 1 : 0); }

  void Reply(const std::vector<uint8_t>& bytes, const std::vector<int32_t>& statuses = {0}) {
    queue_(bytes.data(), static_cast<int32_t>(bytes.size()), statuses.data(), static_cast<int32_t>(statuses.size()));
  }
  void Following(const std::vector<uint8_t>& bytes) { follow_(bytes.data(), static_cast<int32_t>(bytes.size())); }
  void Fail(const char* function, int32_t nth, int32_t result) { fail_(function, nth, result); }
  std::string Log() const { return log_(); }
  std::vector<std::vector<uint8_t>> Sent() const {
    std::vector<std::vector<uint8_t>> all;
    for (int32_t i = 0; i < count_(); ++i) {
      int32_t n = 0;
      const uint8_t* p = sent_(i, &n);
      all.emplace_back(p, p + n);
    }
    return all;
  }

 private:
  std::string path_;
  plat::LibHandle handle_ = nullptr;
  FakeNetResetFn reset_ = nullptr;
  FakeNetQueueReplyFn queue_ = nullptr;
  FakeNetQueueFollowingFn follow_ = nullptr;
  FakeNetFailCallFn fail_ = nullptr;
  FakeNetLogFn log_ = nullptr;
  FakeNetSentCountFn count_ = nullptr;
  FakeNetSentFn sent_ = nullptr;
  FakeNetCountRepliesFn count_replies_ = nullptr;
};

// A port that forwards to one recording port the test keeps, so that the
// library may own and close "its" port while the test still reads the record.
class SharedPort : public plat::SerialPort {
 public:
  explicit SharedPort(std::shared_ptr<plat::FakeSerialPort> fake) : fake_(std::move(fake)) {}
  plat::OpenResult Open(const std::string& name) override { return fake_->Open(name); }
  void Close() override { fake_->Close(); }
  bool IsOpen() const override { return fake_->IsOpen(); }
  bool Configure(uint32_t baud, plat::Parity parity, int data_bits, int stop_bits) override {
    return fake_->Configure(baud, parity, data_bits, stop_bits);
  }
  bool SetRts(bool on) override { return fake_->SetRts(on); }
  bool SetDtr(bool on) override { return fake_->SetDtr(on); }
  int Write(const uint8_t* data, size_t size) override { return fake_->Write(data, size); }
  int Read(uint8_t* data, size_t size, int timeout_ms) override { return fake_->Read(data, size, timeout_ms); }
  int ReadExact(uint8_t* data, size_t size, int timeout_ms) override {
    return fake_->ReadExact(data, size, timeout_ms);
  }
  plat::WaitResult WaitReadable(int timeout_ms, const plat::Event* stop) override {
    return fake_->WaitReadable(timeout_ms, stop);
  }
  int BytesWaitingIn() override { return fake_->BytesWaitingIn(); }
  int BytesPendingOut() override { return fake_->BytesPendingOut(); }
  bool Purge(bool input, bool output) override { return fake_->Purge(input, output); }
  bool Drain() override { return fake_->Drain(); }

 private:
  std::shared_ptr<plat::FakeSerialPort> fake_;
};

}  // namespace cmdtest
