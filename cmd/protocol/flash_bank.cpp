// Bank selection and the flash library identification commands.
#include <cstring>

#include "cmd/config/module_ini.h"
#include "cmd/frame/state.h"
#include "cmd/protocol/commands.h"
#include "cmd/protocol/exchange.h"
#include "cmd/protocol/wire_codes.h"
#include "iface/return_codes.h"
#include "platform/little_endian.h"

namespace hlvcmd {

namespace {
constexpr uint32_t kAbsent = 0xFFFFFFFF;
}

// Searches the numbered banks for the one that holds first. Returns 2 when the whole range fits,
// after requesting the bank's base address, 1 when *last was cut to the bank's end, and 0 when no
// bank matches. With a bank of 0x0000 to 0xFFFF, first 0xFF00 and *last 0x100FF, *last becomes
// 0xFFFF and the result is 1.
int32_t SelectFlashRange(State& state, uint32_t first, uint32_t* last) {
  ModuleIni ini(state.module_ini);
  for (int bank = 0;; ++bank) {
    const uint32_t start = static_cast<uint32_t>(ini.Int("FlashConfig", BankKey("FlashStart", bank), -1));
    const uint32_t end = static_cast<uint32_t>(ini.Int("FlashConfig", BankKey("FlashEnd", bank), -1));
    const bool holds_first = start <= first && first <= end;
    if (start != kAbsent && holds_first && start < *last && *last <= end) {
      BaseAddressRecord base{start, BankModeByStart(ini, start)};
      SetFlashBaseAddress(state, &base);
      return 2;
    }
    if (holds_first && *last > end) {
      *last = end;
      return 1;
    }
    // A missing FlashStart reads as -1, which is kAbsent; it ends the loop, so the bank numbers
    // must run from 0 without a gap.
    if (start == kAbsent) return 0;
  }
}

int32_t SetFlashBaseAddress(State& state, const BaseAddressRecord* record) {
  if (record == nullptr) return kNoRecord;
  if (!state.net.Loaded()) return kNoLink;
  uint8_t* b = state.exchange;
  // Byte 6 has no field of its own and goes out as 0.
  std::memset(b, 0, 7);
  b[0] = Byte(FlashCommand::kSetBaseAddress);
  plat::Put32(b + 1, record->flash_start);
  b[5] = record->flash_mode;
  return Exchange(state, 7).code;
}

int32_t FindFlashLib(State& state, const FlashLibRequest* request, FlashLibInfo* info) {
  if (request == nullptr || info == nullptr) return kNoRecord;
  if (!state.net.Loaded()) return kNoLink;
  ModuleIni ini(state.module_ini);
  uint8_t* b = state.exchange;
  b[0] = Byte(FlashCommand::kFindFlashLib);
  b[1] = request->byte0;
  plat::Put32(b + 2, request->flash_start);
  b[6] = BankModeByStart(ini, request->flash_start);
  if (int32_t r = Exchange(state, 7).code; r != 0) return r;
  constexpr size_t kIdentifiersEnd = 9;
  // Must come before the loop below: the reply shares the buffer with the request, so a shorter
  // reply would let leftover bytes pass for identifiers. The four need bytes 1 to 8.
  if (state.reply_length < kIdentifiersEnd) return rc::kToFewBytes;
  for (int i = 0; i < 4; ++i) info->id[i] = plat::Get16(b + 1 + 2 * i);
  return rc::kSuccessful;
}

int32_t SelectFlashLib(State& state, const FlashLibSelection* selection) {
  if (selection == nullptr) return kNoRecord;
  if (!state.net.Loaded()) return kNoLink;
  uint8_t* b = state.exchange;
  std::memset(b, 0, 6);
  b[0] = Byte(FlashCommand::kSelectFlashLib);
  plat::Put16(b + 1, selection->id1);
  plat::Put16(b + 3, selection->id4);
  if (int32_t r = Exchange(state, 6).code; r != 0) return r;
  return b[0] == Byte(FlashCommand::kSelectFlashLib) ? rc::kSuccessful : rc::kNetworkSendFailed;
}

}  // namespace hlvcmd
