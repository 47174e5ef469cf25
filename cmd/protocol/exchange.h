#pragma once
// The command exchange over the network library: register the exchange buffer
// for the reply, send the request from it, then wait passes until the reply is
// in. Each command has its own arm time, pass count and pass body.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "cmd/protocol/reply_shape.h"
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
  // Receive limit of a standard pass: how long the board may take to answer
  // once it has the request. A board that vanished is reported after it.
  int32_t reply_limit_ms = 40000;
  // Progress to show once the request is handed over (none when null).
  std::atomic<int32_t>* progress = nullptr;
  int32_t progress_after_send = 0;
  // The request changes nothing on the board: a reply that cannot be read
  // is asked for again with the same request.
  bool repeatable = false;
  ReplyContext reply{};
};

// Parameters of a command.
ExchangeParams ParamsFor(FlashCommand command);

// Where an exchange ended, for callers that treat the steps differently.
enum class ExchangeStep { kDone, kNoLibrary, kRegister, kSend, kReregister, kFinalStatus, kShortReply };

struct ExchangeResult {
  // 0, 240, 241, 160 (kShortReply: the reply came short and cannot be read),
  // or 242/243 without a usable network library
  int32_t code;
  ExchangeStep step;
  int32_t last_status;
};

// Runs one exchange of the `length`-byte request already built in the exchange
// buffer, with the parameters of its command byte; the reply lands in the same
// buffer and its length in the state's `reply_length`. Without a loaded
// network library nothing is called (242); a library lacking one of the four
// entry points gives 243.
//
// A reply is read by its command's layout (reply_shape.h): a lost 0x00 with
// one possible place is put back; a reply that cannot be read is asked for
// again when the request is repeatable, otherwise the exchange ends with 160.
// A request the board refused as incomplete goes again. Each at most twice,
// and noted on standard error.
ExchangeResult Exchange(State& state, size_t length);

// Reply bytes from `from` on that the last reply brought, at most `wanted`.
size_t ReplyBytesFrom(const State& state, size_t from, size_t wanted);
ExchangeResult Exchange(State& state, size_t length, const ExchangeParams& params);

}  // namespace hlvcmd
