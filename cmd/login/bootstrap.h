#pragma once
// The boot phase on the serial port: reset the board into its bootstrap loader
// with the reset (RTS) and boot (DTR) lines and either download the boot and
// flash files or re-attach to a loader that is already resident.
#include <atomic>
#include <cstdint>
#include <string>

#include "cmd/config/module_ini.h"
#include "platform/serial.h"

namespace hlvcmd {

struct BootTarget {
  std::string com;  // port name as the module ini gives it
  uint32_t baud = 0;
  LineSettings lines;
};

// Code sent to a resident loader for a baud rate (300 -> 1 ... 115200 -> 10);
// 0 for a rate outside the table.
uint8_t BaudCode(uint32_t baud);

// Asserts both lines and releases them in the order of their delays.
void PulseBootLines(plat::SerialPort& port, const LineSettings& lines);

// The question of a failed handshake when the registry asks for it: true on Retry.
bool AskRetryConnection();

int32_t AttachResident(const BootTarget& target, std::atomic<int32_t>& progress);
int32_t BootstrapDownload(const BootTarget& target, const std::string& boot_file, const std::string& flash_file,
                          std::atomic<int32_t>& progress);

}  // namespace hlvcmd
