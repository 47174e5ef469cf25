#pragma once
// A pseudo-terminal pair for exchanges on a real line discipline: the slave
// is opened by the code under test like any serial device, the master side is
// played by a scripted peer or wrapped as a SerialPort for a second station.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial.h"

namespace serlink::testing {

class PtyPair {
 public:
  PtyPair();  // throws std::runtime_error when no pseudo-terminal is available
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& slave_path() const { return slave_path_; }
  int master_fd() const { return master_; }

  // --- scripted peer on the master side ---
  void Write(const std::vector<uint8_t>& bytes);
  void Write(uint8_t c) { Write(std::vector<uint8_t>{c}); }
  // Reads until `count` bytes came or `timeout_ms` passed; returns what came.
  std::vector<uint8_t> Read(size_t count, int timeout_ms = 5000);
  // True when nothing arrives within `ms`.
  bool Quiet(int ms);
  // The peer goes away: the master side closes and the slave hangs up.
  void HangUp();

  // The master side as a serial port (for a second station); the pair must
  // outlive it. Configure and the modem lines are no-ops.
  std::unique_ptr<plat::SerialPort> MasterPort();

 private:
  int master_ = -1;
  std::string slave_path_;
};

// The 3964R framing of one block as a sender puts it on the line after the
// DLE: data with DLEs doubled, DLE, ETX or ETB, BCC.
std::vector<uint8_t> Framed(const std::vector<uint8_t>& data, bool last = true);

// The peer takes one single-block telegram: STX, DLE, the framed data, DLE.
// True when every byte came as expected.
bool PeerTakes(PtyPair& pty, const std::vector<uint8_t>& data);
// The peer sends one single-block telegram and sees it acknowledged.
bool PeerGives(PtyPair& pty, const std::vector<uint8_t>& data);

}  // namespace serlink::testing
