#pragma once
// The flash program's request codes and the reply status bytes the host
// reads. A reply starts with the code of its request; byte 1 is the status.
#include <cstdint>

namespace hlvcmd {

enum class FlashCommand : uint8_t {
  kLogin = 0x01,
  kFindFlashLib = 0x02,
  kSectorStatus = 0x03,
  kSelectFlashLib = 0x04,
  kProgram = 0x05,
  kReadFlash = 0x06,
  kEraseSectors = 0x07,
  kExit = 0x08,
  kEraseBlocks = 0x09,
  kEraseChip = 0x0A,
  kPassword = 0x0B,
  kSetBaseAddress = 0x0C,
  kCheckOldBurnsuite = 0x0F,  // unknown to a current flash program
  // Continuations fetch the rest of a long answer.
  kSectorStatusNext = 0xF3,
  kReadFlashNext = 0xF6,
  kEraseSectorsNext = 0xF7,
  kEraseBlocksNext = 0xF9,
};

enum class FlashStatus : uint8_t {
  kOk = 0x00,
  // The request was shorter than its command needs: refused, nothing done.
  kIncompleteRequest = 0x03,
  kNoLibSelected = 0x81,
  kUnknownCommand = 0xEE,  // in byte 0: the program does not know the request
};

constexpr uint8_t Byte(FlashCommand command) { return static_cast<uint8_t>(command); }
constexpr uint8_t Byte(FlashStatus status) { return static_cast<uint8_t>(status); }

}  // namespace hlvcmd
