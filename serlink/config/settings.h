#pragma once
// The driver's settings from the protocol section of the module ini: the
// state read once per load (port, rate, lists, dialog options) and the
// selection that every NetSelectParams makes from it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace serlink::config {

// Whether a port device is free for this user.
using PortProbe = std::function<bool(const std::string& device)>;
// Looks without opening: opening a serial device alone can raise its modem
// lines (and closing drops them), which resets whatever board hangs on a port
// nobody chose. Free: this user may read and write it and no process is seen
// holding it.
bool LooksFree(const std::string& device);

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
              const PortProbe& probe = LooksFree);

// The mapped COM ports that exist and look free, in ascending order.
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
