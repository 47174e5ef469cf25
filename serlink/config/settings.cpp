/*
 * Reads the protocol section into a state that lasts, and derives the port and rate to use from
 * it. ReadOnce fills the texts and lists a single time; the dialog may then change the texts, and
 * Select works on whatever they hold now. Select accepts a rate only if the list contains it, and
 * a port only as a plain COM name or a device path.
 */
#include "serlink/config/settings.h"

#include <unistd.h>

#include "platform/port_holders.h"
#include "platform/profile.h"
#include "platform/serial.h"
#include "serlink/config/lists.h"

namespace serlink::config {

namespace {
constexpr size_t kTextChars = 254;
constexpr size_t kListChars = 1023;
constexpr size_t kNumberChars = 9;
constexpr int kMaxPort = 256;
const char kAbsent[] = "(no)";
const char kDefaultBaudList[] = "9600, 19200, 38400, 57600, 115200";
const char kFallbackPorts[] = "COM1, COM2, COM3, COM4";
}  // namespace

bool LooksFree(const std::string& device) {
  // The access check comes first, so the search for holders is skipped for a device this user
  // cannot use anyway.
  return ::access(device.c_str(), R_OK | W_OK) == 0 && plat::FindPortHolders(device).empty();
}

std::vector<std::string> ScanPorts(const PortProbe& probe) {
  std::vector<std::string> found;
  for (const plat::ComPortEntry& entry : plat::ListComPorts()) {
    // The bound on the count keeps a scanned list within the same limit that SplitList sets for a
    // written one.
    if (entry.number < 1 || entry.number > kMaxPort || found.size() >= kMaxEntries) continue;
    if (probe(entry.device)) found.push_back("COM" + std::to_string(entry.number));
  }
  return found;
}

void ReadOnce(SettingsState& state, const std::string& ini, const std::string& section, const PortProbe& probe) {
  if (state.read) return;
  // Later calls return above even for another ini or section, so choices made in the dialog are
  // not overwritten from the file.
  state.read = true;
  // "(no)" is neither a COM name, a path nor a default rate, so an absent key normally leaves
  // Select without a match.
  state.com_text = plat::GetProfileString(ini, section, "COM", kAbsent, kTextChars);
  state.baud_text = plat::GetProfileString(ini, section, "Baud", kAbsent, kTextChars);
  state.ext_configuration = plat::GetProfileInt(ini, section, "ExtConfiguration", 0);
  if (state.ext_configuration == 1)
    state.raw_text = plat::GetProfileString(ini, section, "RawMode", "", kTextChars);

  // Three sources in order: a written COMList, the four fixed names when NoCOMScan is exactly "1",
  // else a scan that calls the probe for the mapped ports.
  const std::string com_list = plat::GetProfileString(ini, section, "COMList", "", kListChars);
  if (!com_list.empty()) {
    state.port_list = SplitList(com_list);
  } else if (plat::GetProfileString(ini, section, "NoCOMScan", "", kListChars) == "1") {
    state.port_list = SplitList(kFallbackPorts);
  } else {
    state.port_list = ScanPorts(probe);
  }
  std::string baud_list = plat::GetProfileString(ini, section, "BaudList", "", kListChars);
  // A BaudList key without a value counts as absent.
  if (baud_list.empty()) baud_list = kDefaultBaudList;
  state.baud_list = SplitList(baud_list);
}

Selection Select(const SettingsState& state, const std::string& ini, const std::string& section) {
  Selection sel;
  if (!state.com_text.empty() && !state.baud_text.empty()) {
    // Only the plain spelling counts ("COM3"; not "com3", "COM03" or "\\.\COM3").
    int port = plat::ComPortNumber(state.com_text);
    // Rebuilding the name from the number and comparing exposes other spellings; 0 then means no
    // COM port.
    if (port > kMaxPort || state.com_text != "COM" + std::to_string(port)) port = 0;
    // A device path (a stable /dev/serial/by-id/... name) stands for itself.
    const bool path = state.com_text.starts_with('/');
    // Points into the state's list. The whole text must be equal here, so "96" does not find
    // "9600" as it does when the dialog preselects.
    const std::string* rate = nullptr;
    for (const std::string& entry : state.baud_list)
      if (entry == state.baud_text) {
        rate = &entry;
        break;
      }
    if ((port != 0 || path) && rate != nullptr) {
      sel.matched = true;
      // For a device path this is 0, since such a text never equals a rebuilt COM name.
      sel.port = static_cast<uint32_t>(port);
      if (path) sel.device = state.com_text;
      sel.baud = DecimalValue(*rate);
    }
  }
  // An absent RawMode means on; a value without leading digits reads as 0 and means off.
  sel.raw_setting = DecimalValue(plat::GetProfileString(ini, section, "RawMode", "1", kNumberChars)) != 0;
  sel.send_lock_ms = DecimalValue(plat::GetProfileString(ini, section, "SendLockTime", "0", kNumberChars));
  sel.beep = DecimalValue(plat::GetProfileString(ini, section, "MessageBeep", "0", kNumberChars)) != 0;
  return sel;
}

}  // namespace serlink::config
