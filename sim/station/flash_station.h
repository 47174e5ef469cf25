#pragma once
// The flash program on the line: a low-priority 3964R station in raw mode.
// Each received telegram is one request; the answer goes back as one telegram.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/event.h"
#include "platform/serial.h"
#include "sim/flash/flash_program.h"
#include "sim/io/line_port.h"

namespace ksim {

struct StationOptions {
  uint32_t baud = 57600;
  int reply_delay_ms = 0;        // slow target: wait this long before each answer
  int64_t answer_limit = -1;     // stop answering after this many requests (-1: never)
};

class FlashStation {
 public:
  enum class End { kExit, kStopped, kDead, kLinkFailed, kReset };

  // `model_mu` guards `program` (and what it changes) against readers elsewhere.
  FlashStation(FlashProgram& program, std::mutex& model_mu, const StationOptions& options);

  // Serves requests on `port` (its input held until the first receive buffer
  // is registered) until the exit command was answered, `stop` is
  // set, the board is reset, or the answer limit is reached. `answered` counts requests over all runs.
  End Run(LinePort& port, plat::Event& stop, std::atomic<int64_t>& answered);

 private:
  FlashProgram& program_;
  std::mutex& model_mu_;
  StationOptions options_;
};

}  // namespace ksim
