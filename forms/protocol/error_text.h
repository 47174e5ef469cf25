#pragma once
// Texts of the last-error codes. Codes 2 and 6 are set by the receiver
// itself, the others arrive from the device in a NAK.
#include <cstdint>
#include <string>

namespace forms {

constexpr uint8_t kErrTimeOut = 1;
constexpr uint8_t kErrCrc = 2;
constexpr uint8_t kErrSend = 6;

std::string ErrorTextOf(uint8_t code);

}  // namespace forms
