#include "cmd/protocol/exchange.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "cmd/frame/state.h"
#include "cmd/protocol/wire_codes.h"
#include "iface/return_codes.h"
#include "platform/ticks.h"

namespace hlvcmd {

namespace {

constexpr int32_t kMessageType = 2;
constexpr int32_t kReceiving = 253;
constexpr int32_t kReceiveAgain = 251;
constexpr int32_t kReceiveFailed = 250;
constexpr int32_t kPassLimitMs = 40000;
constexpr int32_t kLongArmMs = 100000;
constexpr int32_t kShortLimitMs = 10000;
constexpr int32_t kEraseNextLimitMs = 20000;
// Commands the board answers as soon as it has them (programming a chunk
// takes it milliseconds): a reply missing for this long will not come.
constexpr int32_t kQuickReplyMs = 5000;

// Polls the receive status until it leaves "receiving". A library whose status
// call waits for its link's events is asked again at once; one that answers
// instantly is asked again after a millisecond, so the wait does not spin.
int32_t WaitWhileReceiving(const NetLibrary& net) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kInstant = std::chrono::microseconds(100);
  for (;;) {
    const auto asked = Clock::now();
    const int32_t status = net.status();
    if (status != kReceiving) return status;
    if (Clock::now() - asked < kInstant) plat::Sleep(1);
  }
}

int32_t Register(State& state, int32_t limit_ms) {
  return state.net.receive(state.exchange, static_cast<int32_t>(kExchangeSize), kMessageType, limit_ms);
}

// The target answers a request with its command byte first, or with 0xEE
// when it does not know the command.
bool AnswersRequest(uint8_t command, uint8_t reply) {
  return reply == command || reply == static_cast<uint8_t>(FlashStatus::kUnknownCommand);
}

// Waits for the answer to `command`. A reply that belongs to another request
// (one that came late, after its own exchange had ended) is dropped and the
// buffer registered again; the receive limit then starts afresh.
int32_t AwaitAnswer(State& state, uint8_t command, int32_t limit_ms) {
  // Late replies come at most once per repeat of a telegram; past that many
  // the reply is the target's own, however odd, and the caller judges it.
  constexpr int kMostDropped = 4;
  for (int dropped = 0;; ++dropped) {
    const int32_t status = WaitWhileReceiving(state.net);
    if (status != 0 || AnswersRequest(command, state.exchange[0]) || dropped == kMostDropped) return status;
    std::fprintf(stderr, "HLVCmd: dropped a reply 0x%02X 0x%02X while waiting for the answer to 0x%02X\n",
                 state.exchange[0], state.exchange[1], command);
    if (Register(state, limit_ms) != 0) return kReceiveFailed;
    state.net.restart(limit_ms);
  }
}

ExchangeResult Fail(int32_t code, ExchangeStep step, int32_t status = 0) { return {code, step, status}; }

// Arm time, passes and pass body of each command; any other command uses the
// standard body with three passes and no arm time.
struct CommandParams {
  FlashCommand command;
  ExchangeParams params;
};
const CommandParams kParams[] = {
    {FlashCommand::kProgram, {kPassLimitMs, 3, PassBody::kStandard, kQuickReplyMs}},
    {FlashCommand::kReadFlash, {kPassLimitMs, 3, PassBody::kStandard, kQuickReplyMs, nullptr, 0, true}},
    {FlashCommand::kEraseChip, {kPassLimitMs, 3, PassBody::kStandard}},
    {FlashCommand::kPassword, {kPassLimitMs, 3, PassBody::kStandard, kQuickReplyMs}},
    {FlashCommand::kCheckOldBurnsuite, {kPassLimitMs, 3, PassBody::kStandard, kQuickReplyMs, nullptr, 0, true}},
    {FlashCommand::kReadFlashNext, {kPassLimitMs, 3, PassBody::kStandard, kQuickReplyMs}},
    {FlashCommand::kEraseSectors, {kPassLimitMs, 11, PassBody::kStandard}},
    {FlashCommand::kExit, {0, 2, PassBody::kStandard, kQuickReplyMs}},
    {FlashCommand::kSectorStatus, {kLongArmMs, 11, PassBody::kStatusList, kPassLimitMs, nullptr, 0, true}},
    {FlashCommand::kEraseBlocks, {kPassLimitMs, 3, PassBody::kEraseBlocks}},
    {FlashCommand::kEraseSectorsNext, {kPassLimitMs, 2, PassBody::kEraseSectorsNext}},
    {FlashCommand::kEraseBlocksNext, {kPassLimitMs, 2, PassBody::kEraseBlocksNext}},
    {FlashCommand::kSectorStatusNext, {kLongArmMs, 1, PassBody::kStatusListNext}},
};
// Login, the flash library's identification, selection and base address.
constexpr ExchangeParams kOtherParams{0, 3, PassBody::kStandard, kQuickReplyMs};
// Of those, the ones that only ask: they change nothing.
bool AsksOnly(FlashCommand command) {
  return command == FlashCommand::kLogin || command == FlashCommand::kFindFlashLib;
}

}  // namespace

ExchangeParams ParamsFor(FlashCommand command) {
  for (const CommandParams& row : kParams)
    if (row.command == command) return row.params;
  ExchangeParams params = kOtherParams;
  params.repeatable = AsksOnly(command);
  return params;
}

size_t ReplyBytesFrom(const State& state, size_t from, size_t wanted) {
  const size_t length = std::min(state.reply_length, kExchangeSize);
  return length > from ? std::min(length - from, wanted) : 0;
}

ExchangeResult Exchange(State& state, size_t length) {
  return Exchange(state, length, ParamsFor(static_cast<FlashCommand>(state.exchange[0])));
}

namespace {

ExchangeResult ExchangeOnce(State& state, size_t length, const ExchangeParams& params) {
  NetLibrary& net = state.net;
  const uint8_t command = state.exchange[0];
  if (!net.Loaded()) return Fail(rc::kNetworkDllNotFound, ExchangeStep::kNoLibrary);
  if (!net.BindExchange()) return Fail(rc::kNetworkDllError, ExchangeStep::kNoLibrary);

  if (Register(state, params.arm_ms) != 0) return Fail(rc::kNetworkReceiveFailed, ExchangeStep::kRegister);
  if (net.send(state.exchange, static_cast<int32_t>(length), kMessageType, 0) != 0)
    return Fail(rc::kNetworkSendFailed, ExchangeStep::kSend);
  if (params.progress != nullptr) params.progress->store(params.progress_after_send);
  if (params.body == PassBody::kEraseBlocks && Register(state, kLongArmMs) != 0)
    return Fail(rc::kNetworkReceiveFailed, ExchangeStep::kReregister);

  int32_t status = kReceiveAgain;
  for (int pass = 0; pass < params.passes && status == kReceiveAgain; ++pass) {
    switch (params.body) {
      case PassBody::kStandard:
      case PassBody::kStatusList:
        net.restart(params.reply_limit_ms);
        status = AwaitAnswer(state, command, params.reply_limit_ms);
        if (status == kReceiveAgain) {
          int32_t again = Register(state, params.reply_limit_ms);
          net.restart(params.reply_limit_ms);
          if (again != 0 && params.body == PassBody::kStandard)
            return Fail(rc::kNetworkReceiveFailed, ExchangeStep::kReregister, status);
        }
        if (params.body == PassBody::kStatusList) net.restart(kPassLimitMs);
        break;
      case PassBody::kEraseBlocks:
        net.restart(kShortLimitMs);
        status = AwaitAnswer(state, command, kPassLimitMs);
        net.restart(kShortLimitMs);
        if (status == kReceiveAgain && Register(state, kLongArmMs) != 0)
          return Fail(rc::kNetworkReceiveFailed, ExchangeStep::kReregister, status);
        break;
      case PassBody::kEraseSectorsNext:
      case PassBody::kEraseBlocksNext:
        if (Register(state, kLongArmMs) != 0) return Fail(rc::kNetworkReceiveFailed, ExchangeStep::kReregister);
        net.restart(params.body == PassBody::kEraseSectorsNext ? kEraseNextLimitMs : kShortLimitMs);
        status = AwaitAnswer(state, command, kPassLimitMs);
        net.restart(kShortLimitMs);
        break;
      case PassBody::kStatusListNext:
        net.restart(kShortLimitMs);
        status = AwaitAnswer(state, command, kPassLimitMs);
        break;
    }
  }
  if (status != 0) return Fail(rc::kNetworkReceiveFailed, ExchangeStep::kFinalStatus, status);
  return {rc::kSuccessful, ExchangeStep::kDone, 0};
}

// Bytes the reply brought; a library that cannot tell leaves the whole buffer.
size_t ReceivedCount(const NetLibrary& net) {
  const int32_t count = net.count != nullptr ? net.count() : -1;
  return count < 0 ? kExchangeSize : std::min<size_t>(static_cast<size_t>(count), kExchangeSize);
}

// Requests sent again after a refusal or an unreadable reply.
constexpr int kMostRepeats = 2;

}  // namespace

ExchangeResult Exchange(State& state, size_t length, const ExchangeParams& params) {
  const uint8_t command = state.exchange[0];
  uint8_t request[kExchangeSize];
  length = std::min(length, kExchangeSize);
  std::memcpy(request, state.exchange, length);
  for (int repeats = 0;; ++repeats) {
    state.reply_length = 0;
    const ExchangeResult ended = ExchangeOnce(state, length, params);
    if (ended.code != rc::kSuccessful) return ended;
    size_t count = ReceivedCount(state.net);
    const ReplyReading reading = ReadReply(command, state.exchange, &count, params.reply);
    state.reply_length = count;
    const uint8_t* b = state.exchange;
    if (reading == ReplyReading::kRecovered)
      std::fprintf(stderr, "HLVCmd: the reply to 0x%02X came one byte short; its lost 0x00 has one place, put back\n",
                   command);
    const bool readable = reading == ReplyReading::kWhole || reading == ReplyReading::kRecovered;
    const bool refused = readable && count == 2 && b[0] == command &&
                         b[1] == Byte(FlashStatus::kIncompleteRequest) && length > 1 &&
                         RefusalMeansNothingDone(command);
    // "Command unknown" naming another command: the request reached the board
    // mangled (faults on the line that cancel in the block check), and an
    // unknown command does nothing.
    const bool mangled = readable && count == 2 && b[0] == Byte(FlashStatus::kUnknownCommand) && b[1] != command;
    const bool ask_again = reading == ReplyReading::kAmbiguous && params.repeatable;
    if ((refused || mangled || ask_again) && repeats < kMostRepeats) {
      std::fprintf(stderr, "HLVCmd: %s; request 0x%02X sent again\n",
                   refused   ? "the board refused a request that reached it incomplete"
                   : mangled ? "the board did not know the request as it came"
                             : "a reply lost a 0x00 whose place cannot be known",
                   command);
      std::memcpy(state.exchange, request, length);
      continue;
    }
    if (readable) return ended;
    std::fprintf(stderr, "HLVCmd: the reply to 0x%02X came %s (%zu bytes)\n", command,
                 reading == ReplyReading::kAmbiguous ? "one byte short, the place of its lost 0x00 unknown" : "short",
                 count);
    return Fail(rc::kToFewBytes, ExchangeStep::kShortReply);
  }
}

}  // namespace hlvcmd
