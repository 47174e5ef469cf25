#pragma once
// Records and codes of the 3964R link: control characters, the event control
// block (ECB) that describes one telegram, its flags and the link's results.
#include <cstddef>
#include <cstdint>

namespace serlink {

// Control characters.
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kDle = 0x10;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kEtb = 0x17;

// ECB flags. Sender and receiver give some bits different meanings.
namespace ecb_flag {
constexpr uint16_t kDone = 0x01;        // sent and acknowledged / received completely
constexpr uint16_t kNakSeen = 0x02;        // sender: a NAK came; receiver: a block failed its check
constexpr uint16_t kTimeOut = 0x04;     // no answer / no character in time
constexpr uint16_t kExhausted = 0x08;   // sender: attempts used up
constexpr uint16_t kOverflow = 0x10;    // receiver: buffer full, further telegrams refused
constexpr uint16_t kUnexpected = 0x20;  // unexpected answer / non-STX while idle
constexpr uint16_t kFailed = 0x40;      // receiver: reception failed
constexpr uint16_t kBusy = 0x80;        // sending / receiving in progress
}  // namespace ecb_flag

struct Ecb;
using EcbCompletion = void (*)(Ecb* ecb);

// Owned by the caller. Natural alignment gives exactly the packed layout
// (no padding), so the record can be handed across the library boundary and
// its 16-bit fields can be accessed atomically.
struct Ecb {
  uint8_t* buffer = nullptr;  // data to send, or space for data received
  uint16_t length = 0;        // bytes to send, or buffer size
  uint16_t count = 0;         // bytes received
  uint16_t block_size = 0;    // sender: largest block, 0 = whole length
  uint16_t flags = 0;
  EcbCompletion completion = nullptr;  // may be null
  Ecb* next = nullptr;                 // receive queue link
};
static_assert(offsetof(Ecb, length) == sizeof(void*) && offsetof(Ecb, completion) == sizeof(void*) + 8 &&
                  sizeof(Ecb) == 3 * sizeof(void*) + 8,
              "ECB must have the packed layout");

// Initialisation record of the exported interface (packed, little-endian).
// The trailing word pads the record to its 16 bytes and is never read.
struct __attribute__((packed)) InitRecord {
  uint16_t port;  // bit 15 is ignored
  uint16_t baud;
  uint8_t reserved1;
  uint8_t reserved2;
  uint8_t priority;
  uint8_t attempts;
  uint16_t char_delay_ms;
  uint16_t ack_delay_ms;
  uint16_t nak_wait_ms;
  uint16_t unused;
};
static_assert(sizeof(InitRecord) == 16);

// Results of the link.
namespace link_result {
constexpr int kOk = 0;
constexpr int kNakWaitInvalid = 245;
constexpr int kAckDelayInvalid = 246;
constexpr int kCharDelayInvalid = 247;
constexpr int kAttemptsInvalid = 248;
constexpr int kPriorityInvalid = 249;
constexpr int kReserved2Invalid = 250;
constexpr int kReserved1Invalid = 251;
constexpr int kBaudInvalid = 252;
constexpr int kSetupFailed = 253;
constexpr int kNotInitialised = 254;
constexpr int kFailed = 255;  // receiver busy or sending failed
}  // namespace link_result

// Message posted to the notified receiver of completed receptions.
constexpr uint32_t kReceivedMessage = 0x8FF1;

}  // namespace serlink
