#pragma once
// The command exchange over the network library: register the exchange buffer
// for the reply, send the request from it, then wait passes until the reply is
// in. Each command has its own arm time, pass count and pass body.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "cmd/protocol/wire_codes.h"

namespace hlvcmd {

struct State;

enum class PassBody {
  kStandard,      // restart 40000, wait; on 251 register again (40000) and restart
  kStatusList,    // standard, a failing re-registration ignored, one more restart after each pass
  kEraseBlocks,   // register again (100000) after the send; restart 10000, wait, restart 10000
  kEraseSectorsNext,  // each pass: register (100000), restart 20000, wait, restart 10000
  kEraseBlocksNext,   // each pass: register (100000), restart 10000, wait, restart 10000
  kStatusListNext,    // restart 10000, wait; no re-registration
};

struct ExchangeParams {
  int32_t arm_ms;
  int passes;
  PassBody body;
  // Progress to show once the request is handed over (none when null).
  std::atomic<int32_t>* progress = nullptr;
  int32_t progress_after_send = 0;
};

// Parameters of a command.
ExchangeParams ParamsFor(FlashCommand command);

// Where an exchange ended, for callers that treat the steps differently.
enum class ExchangeStep { kDone, kNoLibrary, kRegister, kSend, kReregister, kFinalStatus };

struct ExchangeResult {
  int32_t code;  // 0, 240, 241, or 242/243 without a usable network library
  ExchangeStep step;
  int32_t last_status;
};

// Runs one exchange of the `length`-byte request already built in the exchange
// buffer, with the parameters of its command byte; the reply lands in the same
// buffer. Without a loaded network library nothing is called (242); a library
// lacking one of the four entry points gives 243.
ExchangeResult Exchange(State& state, size_t length);
ExchangeResult Exchange(State& state, size_t length, const ExchangeParams& params);

}  // namespace hlvcmd
