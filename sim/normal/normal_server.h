#pragma once
// Runs a NormalDevice on a pseudo-terminal in its own thread: the host opens
// slave_path() like a serial port.
#include <memory>
#include <string>
#include <thread>

#include "sim/normal/normal_device.h"

namespace plat {
class Event;
class SerialPort;
}  // namespace plat

namespace sim_normal {

class NormalDeviceServer {
 public:
  explicit NormalDeviceServer(NormalDevice& device);
  ~NormalDeviceServer();
  NormalDeviceServer(const NormalDeviceServer&) = delete;
  NormalDeviceServer& operator=(const NormalDeviceServer&) = delete;

  // Opens the pseudo-terminal and starts serving; false with `error` set on failure.
  bool Start(std::string* error = nullptr);
  void Stop();
  const std::string& slave_path() const { return slave_path_; }

 private:
  void Run();

  NormalDevice& device_;
  int master_ = -1;
  int slave_keep_ = -1;  // keeps the line up while the host closes and reopens
  std::string slave_path_;
  std::unique_ptr<plat::Event> stop_;
  std::thread thread_;
};

// Serves `device` on an open port until `stop` is set (kervo-sim on a real line).
void ServeOnPort(NormalDevice& device, plat::SerialPort& port, const plat::Event& stop);

}  // namespace sim_normal
