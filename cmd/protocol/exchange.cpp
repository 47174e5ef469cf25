#include "cmd/protocol/exchange.h"

#include <chrono>

#include "cmd/frame/state.h"
#include "cmd/protocol/wire_codes.h"
#include "iface/return_codes.h"
#include "platform/ticks.h"

namespace hlvcmd {

namespace {

constexpr int32_t kMessageType = 2;
constexpr int32_t kReceiving = 253;
constexpr int32_t kReceiveAgain = 251;
constexpr int32_t kPassLimitMs = 40000;
constexpr int32_t kLongArmMs = 100000;
constexpr int32_t kShortLimitMs = 10000;
constexpr int32_t kEraseNextLimitMs = 20000;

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

ExchangeResult Fail(int32_t code, ExchangeStep step, int32_t status = 0) { return {code, step, status}; }

// Arm time, passes and pass body of each command; any other command uses the
// standard body with three passes and no arm time.
struct CommandParams {
  FlashCommand command;
  ExchangeParams params;
};
const CommandParams kParams[] = {
    {FlashCommand::kProgram, {kPassLimitMs, 3, PassBody::kStandard}},
    {FlashCommand::kReadFlash, {kPassLimitMs, 3, PassBody::kStandard}},
    {FlashCommand::kEraseChip, {kPassLimitMs, 3, PassBody::kStandard}},
    {FlashCommand::kPassword, {kPassLimitMs, 3, PassBody::kStandard}},
    {FlashCommand::kCheckOldBurnsuite, {kPassLimitMs, 3, PassBody::kStandard}},
    {FlashCommand::kReadFlashNext, {kPassLimitMs, 3, PassBody::kStandard}},
    {FlashCommand::kEraseSectors, {kPassLimitMs, 11, PassBody::kStandard}},
    {FlashCommand::kExit, {0, 2, PassBody::kStandard}},
    {FlashCommand::kSectorStatus, {kLongArmMs, 11, PassBody::kStatusList}},
    {FlashCommand::kEraseBlocks, {kPassLimitMs, 3, PassBody::kEraseBlocks}},
    {FlashCommand::kEraseSectorsNext, {kPassLimitMs, 2, PassBody::kEraseSectorsNext}},
    {FlashCommand::kEraseBlocksNext, {kPassLimitMs, 2, PassBody::kEraseBlocksNext}},
    {FlashCommand::kSectorStatusNext, {kLongArmMs, 1, PassBody::kStatusListNext}},
};
constexpr ExchangeParams kOtherParams{0, 3, PassBody::kStandard};

}  // namespace

ExchangeParams ParamsFor(FlashCommand command) {
  for (const CommandParams& row : kParams)
    if (row.command == command) return row.params;
  return kOtherParams;
}

ExchangeResult Exchange(State& state, size_t length) {
  return Exchange(state, length, ParamsFor(static_cast<FlashCommand>(state.exchange[0])));
}

ExchangeResult Exchange(State& state, size_t length, const ExchangeParams& params) {
  NetLibrary& net = state.net;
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
        net.restart(kPassLimitMs);
        status = WaitWhileReceiving(net);
        if (status == kReceiveAgain) {
          int32_t again = Register(state, kPassLimitMs);
          net.restart(kPassLimitMs);
          if (again != 0 && params.body == PassBody::kStandard)
            return Fail(rc::kNetworkReceiveFailed, ExchangeStep::kReregister, status);
        }
        if (params.body == PassBody::kStatusList) net.restart(kPassLimitMs);
        break;
      case PassBody::kEraseBlocks:
        net.restart(kShortLimitMs);
        status = WaitWhileReceiving(net);
        net.restart(kShortLimitMs);
        if (status == kReceiveAgain && Register(state, kLongArmMs) != 0)
          return Fail(rc::kNetworkReceiveFailed, ExchangeStep::kReregister, status);
        break;
      case PassBody::kEraseSectorsNext:
      case PassBody::kEraseBlocksNext:
        if (Register(state, kLongArmMs) != 0) return Fail(rc::kNetworkReceiveFailed, ExchangeStep::kReregister);
        net.restart(params.body == PassBody::kEraseSectorsNext ? kEraseNextLimitMs : kShortLimitMs);
        status = WaitWhileReceiving(net);
        net.restart(kShortLimitMs);
        break;
      case PassBody::kStatusListNext:
        net.restart(kShortLimitMs);
        status = WaitWhileReceiving(net);
        break;
    }
  }
  if (status != 0) return Fail(rc::kNetworkReceiveFailed, ExchangeStep::kFinalStatus, status);
  return {rc::kSuccessful, ExchangeStep::kDone, 0};
}

}  // namespace hlvcmd
