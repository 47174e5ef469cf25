/*
 * Turns a one-byte error code into a sentence by using it as an index into a fixed table, with a
 * numbered fallback beyond its end.
 */
#include "forms/protocol/error_text.h"

#include <array>

namespace forms {

namespace {
// The position is the code, so the order must stay: entry 2 matches kErrCrc and entry 6 kErrSend.
// The size must match the texts too, since missing ones would become null pointers.
constexpr std::array<const char*, 26> kTexts = {
    "No error",
    "Time out.",
    "CRC error in protocol.",
    "Buffer overflow receive to many configurations.",
    "Connection error.",
    "PC don't accept datablock.",
    "Send error.",
    "Illegal try to change the serial number.",
    "CRC error in configuration.",
    "Unknown command.",
    "Unknown_Language.",
    "Error memory full.",
    "Command not implemented.",
    "No memory reserved for configuration.",
    "Timesignal not on Kervo.",
    "Free measurepoint not on Kervo.",
    "Bufferoverflow the block size is larger as the input buffer.",
    "Configuration not on Kervo.",
    "5V supply not ok.",
    "Backup batterie not ok.",
    "Sensor supply not ok.",
    "Analog  supply not ok.",
    "External voltage supply not ok.",
    "Balacing step not on Kervo.",
    "No Logfile available.",
    "Configuration not found.",
};
}  // namespace

// Code 25 is the last with a text; 26 gives "Unknown error code 26."
std::string ErrorTextOf(uint8_t code) {
  if (code < kTexts.size()) return kTexts[code];
  // Codes the table does not know still name themselves.
  return "Unknown error code " + std::to_string(code) + ".";
}

}  // namespace forms
