#pragma once
// A protocol client connected over a pseudo-terminal to the simulated device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "forms/protocol/dec_client.h"
#include "platform/serial.h"
#include "quiet_log.h"
#include "sim/normal/normal_device.h"
#include "sim/normal/normal_server.h"

namespace forms_test {

// Limits short enough for tests, long enough for a slow shared machine.
inline forms::t_transport_limits TestLimits() {
  forms::t_transport_limits l;
  l.echo_ms = 1000;
  l.idle_ms = 1500;
  return l;
}

class SimLink {
 public:
  SimLink() : server_(device) {
    QuietLog();
    std::string error;
    started_ = server_.Start(&error);
    EXPECT_TRUE(started_) << error;
    ::setenv("FIRMLIFT_COM_MAP", ("COM7=" + server_.slave_path()).c_str(), 1);
    client = std::make_unique<forms::t_dec_client>(plat::CreateSerialPort(), TestLimits());
    client->debug().SetMemo([this](const std::string& line) { memo.push_back(line); });
  }

  int Connect() { return client->Connect("Com7", 57600); }

  // Commands the device received since the last ClearReceived, in order.
  std::vector<int> Commands() const {
    std::vector<int> out;
    for (const auto& f : device.Received()) out.push_back(f.command);
    return out;
  }
  std::vector<sim_normal::ReceivedFrame> Frames(uint8_t command) const {
    std::vector<sim_normal::ReceivedFrame> out;
    for (const auto& f : device.Received())
      if (f.command == command) out.push_back(f);
    return out;
  }
  bool MemoHas(const std::string& text) const {
    return std::any_of(memo.begin(), memo.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

  sim_normal::NormalDevice device;
  std::unique_ptr<forms::t_dec_client> client;
  std::vector<std::string> memo;

 private:
  sim_normal::NormalDeviceServer server_;
  bool started_ = false;
};

}  // namespace forms_test
