#pragma once
// Events: the stand-in for event objects. Pollable (an eventfd), so a thread can
// block on a serial port and a stop request at once.
#include <cstdint>

#include "platform/export.h"

namespace plat {

class PLAT_API Event {
 public:
  explicit Event(bool manual_reset = true, bool initially_set = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits until set or the time limit passes (-1 waits forever). An
  // auto-reset event is reset by a successful wait. True when set.
  bool Wait(int timeout_ms);
  // File descriptor that polls readable while the event is set.
  int PollFd() const { return fd_; }

 private:
  int fd_;
  bool manual_;
};

}  // namespace plat
