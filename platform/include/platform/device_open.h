#pragma once
// Opening a serial device node the way hot-plugged USB adapters need it:
// waiting for udev to hand a fresh node its group, and asking the driver to
// pass each received character on at once.
#include <functional>
#include <string>

#include "platform/export.h"

namespace plat {

// How long a node that refuses with EACCES is given to get its permissions.
inline constexpr int kPermissionWaitMs = 1000;

// One open attempt: a file descriptor, or -1 with errno set.
using NodeOpener = std::function<int(const std::string& device)>;

// Opens `device` with `open_once`. A node that appeared a moment ago refuses
// with EACCES until udev has set its group: then it waits for the node's
// attributes to change (inotify, no polling) and tries again, for up to
// `limit_ms` in all. Any other failure is answered at once.
PLAT_API int OpenDeviceNode(const std::string& device, const NodeOpener& open_once,
                            int limit_ms = kPermissionWaitMs);

enum class LowLatency {
  Set,          // the driver passes characters on at once
  Unsupported,  // the driver has no such setting (a pseudo-terminal)
  Failed,       // the driver refused it
};

// Asks the driver of the open port `fd` for low latency (TIOCSSERIAL with
// ASYNC_LOW_LATENCY). A USB adapter otherwise holds each character back for
// its latency timer, and every 3964R turnaround waits for one character.
PLAT_API LowLatency RequestLowLatency(int fd);

}  // namespace plat
