#pragma once
// The driver's settings from the protocol section of the module ini: the
// state read once per load (port, rate, lists, dialog options) and the
// selection that every NetSelectParams makes from it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace serlink::config {

// Tries to open a port device; true when it opened (it is closed again).
using PortProbe = std::function<bool(const std::string& device)>;
bool OpenAndClose(const std::string& device);

struct SettingsState {
  bool read = false;
  std::string com_text;   // e.g. "COM1"
  std::string baud_text;  // e.g. "9600"
  int32_t ext_configuration = 0;
  std::string raw_text;  // the dialog's raw-mode text
  std::vector<std::string> port_list;
  std::vector<std::string> baud_list;
};

// Reads the state from the file unless it was read before.
void ReadOnce(SettingsState& state, const std::string& module_ini, const std::string& section,
              const PortProbe& probe = OpenAndClose);

// Ports found by trying to open every mapped COM port, in ascending order.
std::vector<std::string> ScanPorts(const PortProbe& probe);

struct Selection {
  bool matched = false;  // port and rate found: they replace the selection
  uint32_t port = 0;
  uint32_t baud = 0;
  bool raw_setting = true;
  uint32_t send_lock_ms = 0;
  bool beep = false;
  std::string device{};  // set instead of `port` when COM holds a device path
};

// Port and rate from the state; RawMode, SendLockTime and MessageBeep from
// the file, read at every call.
Selection Select(const SettingsState& state, const std::string& module_ini, const std::string& section);

}  // namespace serlink::config
