#pragma once
// Who the device is, read in normal mode: connect, read the system-information
// block, disconnect. For the updater's front ends, which look at the device
// before and after an update; no user interface, no Qt.
//
// The connect byte must never reach the ROM loader: before it, the loader's
// own probe (0x00) is sent and answered by a unit waiting in its loader, which
// then gets nothing more (kInLoader). The normal mode ignores a lone 0x00.
#include <cstdint>
#include <string>

#include "forms/protocol/bytes.h"

namespace forms {

// Below this charge an update must not start: the device is left without
// firmware if it dies while its flash is written.
constexpr uint8_t kMinimumBatteryPercent = 25;

struct t_device_identity {
  std::string name;          // as the device sends it (Windows-1252)
  uint32_t serial_number = 0;
  std::string serial_text;   // "123456/D7"
  std::string version;       // "2.1.7"
  uint8_t battery_percent = 0;
  uint16_t memory_kb = 0;    // the device's memory size
};

// Decodes a block of kSystemInfoSize bytes.
t_device_identity IdentityFromSystemInfo(const t_bytes& block);

enum class IdentityStatus {
  kRead,        // the device answered with its block
  kNoAnswer,    // nothing answered the connect byte: off, or no working firmware
  kPortFailed,  // the port could not be opened or set up
  kFailed,      // it answered, but the exchange failed
  kInLoader,    // it waits in its ROM loader (programming mode): nothing was sent to it but the probe
};

struct t_identity_result {
  IdentityStatus status = IdentityStatus::kNoAnswer;
  t_device_identity identity;
  std::string detail;  // the port's or the protocol's own words, for the log
  bool read() const { return status == IdentityStatus::kRead; }
};

struct t_identity_options {
  int baud = 57600;
  int echo_ms = 1000;  // the connect byte's answer
  int idle_ms = 2000;  // each frame: time without progress
  // How long the loader's answer to the probe is awaited; the connect byte
  // follows only after the normal mode's frame gap (500 ms) has passed.
  int probe_ms = 600;
  // How often the probe goes unanswered before the connect byte is sent.
  int probes = 1;
};

// Port: "COMn" (any case) or a device path.
t_identity_result ReadDeviceIdentity(const std::string& port, const t_identity_options& options = {});

// After the exit command the device restarts; it is given this long to answer
// in normal mode before the front ends give up asking.
constexpr int kRestartWaitMs = 8000;

// Asks again until the device answers or `wait_ms` passed. Each attempt sends
// the probe twice, since one sent while the device restarts is lost and the
// connect byte must not reach a loader that came up meanwhile; each waits for
// the connect byte's answer, and a port that did not open is tried again after
// a pause, so this is no busy loop. A unit in its loader ends the wait
// at once: it will not start its firmware by itself.
t_identity_result WaitForDeviceIdentity(const std::string& port, int wait_ms,
                                        const t_identity_options& options = {});

// "Kervo Sim, serial number 123456/D7, firmware 2.1.7, battery 87 %"
std::string IdentityLine(const t_device_identity& identity);
bool BatteryTooLow(const t_device_identity& identity);

}  // namespace forms
