// Password, the target program's version check and the end of the connection.
#include <cstring>

#include "cmd/config/module_ini.h"
#include "cmd/frame/state.h"
#include "cmd/port/target_port.h"
#include "cmd/protocol/commands.h"
#include "cmd/protocol/exchange.h"
#include "cmd/protocol/wire_codes.h"
#include "iface/return_codes.h"
#include "platform/little_endian.h"
#include "platform/serial_errors.h"

namespace hlvcmd {

namespace {
constexpr size_t kPasswordHeader = 5;
constexpr int32_t kShutDownAll = 255;
constexpr uint32_t kShutDownSettleMs = 100;
constexpr uint32_t kResetPulseMs = 500;
constexpr uint8_t kExitResetBoard = 3;

// Mode 3: pulse the reset line so the board starts its firmware.
int32_t PulseResetLine(const std::string& module_ini) {
  ModuleIni ini(module_ini);
  const std::string section = ini.Text("General", "ProtocolToUse", 19);
  const std::string com = section.empty() ? std::string() : PortText(ini, section, 14);
  const bool has_baud = !section.empty() && !ini.Text(section, "Baud", 19).empty();
  if (section.empty() || com.empty() || !has_baud) return rc::kInvalidFileFormat;
  auto port = NewTargetPort();
  const plat::OpenResult opened = port->Open("\\\\.\\" + com);
  if (!opened.ok()) {
    // The board stays in its flash program; the user needs to know why.
    plat::ReportOpenFailure(opened);
    return rc::kInitComPortError;
  }
  // Both lines are cleared first so that setting RTS afterwards is a real change; it then holds
  // for kResetPulseMs before the port closes.
  if (!port->Configure(ini.Decimal(section, "Baud", 19)) || !port->SetDtr(false) || !port->SetRts(false)) {
    port->Close();
    return rc::kInitComPortError;
  }
  port->SetRts(true);
  Delay(kResetPulseMs);
  port->Close();
  return rc::kSuccessful;
}
}  // namespace

int32_t SendPassword(State& state, const PasswordRecord* password) {
  if (password == nullptr || (password->length > 0 && password->bytes == nullptr)) return kNoRecord;
  if (!state.net.Loaded()) return kNoLink;
  // The data shares the 256-byte buffer with a 5-byte header, so at most 251 bytes fit.
  if (password->length > kExchangeSize - kPasswordHeader) return rc::kCommBufferTooSmall;
  uint8_t* b = state.exchange;
  b[0] = Byte(FlashCommand::kPassword);
  plat::Put32(b + 1, password->length);
  if (password->length > 0) std::memcpy(b + kPasswordHeader, password->bytes, password->length);
  if (int32_t r = Exchange(state, kPasswordHeader + password->length).code; r != 0) return r;
  if (b[0] != Byte(FlashCommand::kPassword)) return b[0];
  if (state.reply_length < 2) return rc::kToFewBytes;
  // Opens or closes the gate that ReadFrames checks: a refused password also withdraws an earlier
  // acceptance, while the returns above leave the flag as it was.
  state.password_accepted.store(b[1] == Byte(FlashStatus::kOk));
  return b[1];
}

int32_t CheckOldBurnsuite(State& state) {
  if (!state.net.Loaded()) return kNoLink;
  uint8_t* b = state.exchange;
  b[0] = Byte(FlashCommand::kCheckOldBurnsuite);
  if (int32_t r = Exchange(state, 1).code; r != 0) return r;
  // Here the error answer is the good one: a current flash program does not know this request, and
  // any other first byte counts as an old version.
  return b[0] == Byte(FlashStatus::kUnknownCommand) ? rc::kSuccessful : rc::kOldBurnsuiteVersionFound;
}

int32_t ExitBurnsuite(State& state, const ExitRequest* request) {
  // Tested before the request, so that a second exit, after the link is gone, succeeds even with a
  // null record.
  if (!state.net.Loaded()) return rc::kSuccessful;
  if (request == nullptr) return kNoRecord;
  uint8_t* b = state.exchange;
  b[0] = Byte(FlashCommand::kExit);
  b[1] = request->mode;
  plat::Put32(b + 2, request->value);
  int32_t result = rc::kSuccessful;
  ExchangeResult ended = Exchange(state, 6);
  switch (ended.step) {
    // This failure is kept for the return value, but the link is still shut down and released
    // below.
    case ExchangeStep::kRegister:
      result = rc::kNetworkReceiveFailed;
      break;
    case ExchangeStep::kReregister:
      // The link stays loaded; the caller sees the receive failure.
      state.worker.last_status.store(rc::kNetworkReceiveFailed);
      return rc::kNetworkReceiveFailed;
    default:  // a failed send or a bad final status do not keep the link open
      break;
  }
  auto shut_down = reinterpret_cast<NetShutDownFn>(state.net.Export("NetShutDown"));
  if (shut_down == nullptr) {
    state.net.Release();
    return rc::kNetworkDllError;
  }
  // The order matters: the library gets its shutdown call and a short wait before it is released,
  // and the reset pulse, which opens the COM port itself, comes after both.
  shut_down(kShutDownAll);
  Delay(kShutDownSettleMs);
  state.net.Release();
  if (request->mode == kExitResetBoard) {
    // A failed pulse returns its own code in place of result and keeps module_ini; the link is
    // already released.
    if (int32_t r = PulseResetLine(state.module_ini); r != 0) return r;
  }
  state.module_ini.clear();
  return result;
}

}  // namespace hlvcmd
