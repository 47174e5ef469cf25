#pragma once
// The serial port of the boot phase: opening it with the boot settings and the
// two transfer helpers. The port object comes from a factory and the fixed
// delays go through a wait hook, so the protocol can run against a recording
// port without knowing the system calls behind either.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/serial.h"

namespace hlvcmd {

using PortFactory = std::function<std::unique_ptr<plat::SerialPort>()>;
using DelayFunction = std::function<void(uint32_t ms)>;

// Replaces the port factory / delay function; an empty function restores the
// termios port / plat::Sleep.
void SetPortFactory(PortFactory factory);
void SetDelayFunction(DelayFunction delay);
std::unique_ptr<plat::SerialPort> NewTargetPort();
void Delay(uint32_t ms);

constexpr int kPortReadLimitMs = 1000;

// Opens "\\.\<com>" and applies the boot settings: 0, 228 or 232.
int32_t OpenTargetPort(plat::SerialPort& port, const std::string& com, uint32_t baud);
// Waits until the transmit side is empty, then writes: 0 or 240.
int32_t PortWrite(plat::SerialPort& port, const uint8_t* bytes, size_t n);
// n bytes within 1000 ms: 0, 16 (too few arrived) or 241 (read failed).
int32_t PortRead(plat::SerialPort& port, uint8_t* buffer, size_t n);

}  // namespace hlvcmd
