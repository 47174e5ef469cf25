#pragma once
// A serial port as a person or a file names it, parsed once where the text
// comes in: "COMn" with n from 1 (any case, blanks around it and a "\\.\"
// prefix allowed) or a device path such as /dev/ttyUSB0 or a
// /dev/serial/by-id/ name. Anything else is refused, never read as some port.
#include <optional>
#include <string>
#include <string_view>

#include "platform/export.h"

namespace plat {

class PortName {
 public:
  // The port named by `text`, or nothing when it is neither form.
  PLAT_API static std::optional<PortName> Parse(std::string_view text);
  // COMn; throws std::invalid_argument below 1.
  PLAT_API static PortName Com(int number);

  bool is_device_path() const { return number_ == 0; }
  // n of "COMn"; 0 for a device path.
  int number() const { return number_; }
  // "COM3" (upper-cased), or the device path as given: the text for the
  // module ini, messages and logs.
  const std::string& text() const { return text_; }
  // The device to open: the path itself, or what COMn maps to (serial.h); ""
  // when COMn maps to nothing.
  PLAT_API std::string Device() const;

  friend bool operator==(const PortName&, const PortName&) = default;

 private:
  PortName(std::string text, int number) : text_(std::move(text)), number_(number) {}
  std::string text_;
  int number_ = 0;
};

// What a port looks like, for messages that refuse one.
inline constexpr const char* kPortNameForm =
    "a port is COMn with n from 1 (COM3) or a device path (/dev/ttyUSB0, /dev/serial/by-id/...)";
// The message refusing `text` as a port: the text, then kPortNameForm.
PLAT_API std::string PortNameRefusal(std::string_view text);

}  // namespace plat
