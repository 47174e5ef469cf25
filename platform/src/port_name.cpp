#include "platform/port_name.h"

#include <stdexcept>

#include "platform/serial.h"

namespace plat {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<PortName> PortName::Parse(std::string_view text) {
  std::string_view s = Trim(text);
  if (s.starts_with("\\\\.\\")) s.remove_prefix(4);
  // A device path is a file name: its case counts. "/" alone names no device.
  if (s.size() > 1 && s.front() == '/') return PortName(std::string(s), 0);
  const int number = ComPortNumber(std::string(s));
  if (number < 1) return std::nullopt;
  return Com(number);
}

PortName PortName::Com(int number) {
  // No port number stands in for another: COM0 is a caller's mistake.
  if (number < 1) throw std::invalid_argument("COM" + std::to_string(number) + " is no port");
  return PortName("COM" + std::to_string(number), number);
}

std::string PortName::Device() const { return is_device_path() ? text_ : ComPortDevice(number_); }

std::string PortNameRefusal(std::string_view text) {
  return "not a port: \"" + std::string(text) + "\"; " + kPortNameForm;
}

}  // namespace plat
