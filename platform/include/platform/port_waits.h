#pragma once
// Waits shared by the serial port implementations: the real port here and
// the scripted ports of the test support.
#include <cstddef>
#include <cstdint>

#include "platform/event.h"
#include "platform/export.h"
#include "platform/serial.h"

namespace plat {

// Until `fd` polls readable, `stop` is set (checked first), or the time passes.
// A hang-up or error on `fd` without data is an Error.
PLAT_API WaitResult WaitFdReadable(int fd, int timeout_ms, const Event* stop);

// Repeated Read until `size` bytes or the deadline (none when negative); the
// count, -1 when the first read failed.
PLAT_API int ReadUntilDeadline(SerialPort& port, uint8_t* data, size_t size, int timeout_ms);

}  // namespace plat
