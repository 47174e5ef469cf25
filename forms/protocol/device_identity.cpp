/*
 * Finds out which device is on a port by connecting, reading one block and turning it into an
 * identity with ready-made texts. One attempt builds its own client and maps the connect result to
 * a status and a sentence for the log. The waiting variant repeats whole attempts, so no client
 * state passes from one to the next.
 */
#include "forms/protocol/device_identity.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "forms/protocol/dec_client.h"
#include "forms/protocol/records.h"
#include "forms/protocol/serial_number.h"

namespace forms {

namespace {
// A port that did not open is tried again after this pause.
constexpr std::chrono::milliseconds kPortRetryPause{250};
}  // namespace

// Numbers are copied, and the serial number is also kept as text; version bytes 2, 1, 7 become
// "2.1.7".
t_device_identity IdentityFromSystemInfo(const t_bytes& block) {
  const SystemInfo info = DecodeSystemInfo(block);
  t_device_identity id;
  id.name = info.name;
  id.serial_number = info.serial_number;
  id.serial_text = FormatSerialNumber(info.serial_number);
  id.version = std::to_string(info.version[0]) + "." + std::to_string(info.version[1]) + "." +
               std::to_string(info.version[2]);
  id.battery_percent = info.battery;
  id.memory_kb = info.memory_kb;
  return id;
}

t_identity_result ReadDeviceIdentity(const std::string& port, const t_identity_options& options) {
  t_transport_limits limits;
  limits.echo_ms = options.echo_ms;
  limits.idle_ms = options.idle_ms;
  t_dec_client client(plat::CreateSerialPort(), limits);
  t_identity_result result;
  const int connected = client.Connect(port, options.baud, options.probe_ms, options.probes);
  if (connected == kConnectPortFailed) {
    result.status = IdentityStatus::kPortFailed;
    result.detail = "the port " + port + " could not be opened";
    return result;
  }
  // Returns before Disconnect, because a unit in its loader is to get nothing beyond the probe.
  if (connected == kConnectInLoader) {
    result.status = IdentityStatus::kInLoader;
    result.detail = "it waits in its programming mode (its ROM loader answered)";
    return result;
  }
  if (connected == kConnectNoAnswer) {
    result.status = IdentityStatus::kNoAnswer;
    result.detail = "no answer to the connect byte";
    return result;
  }
  t_bytes block;
  // The short circuit matters: the block is requested only after a good connect. Both kinds of
  // failure share this branch, and Disconnect below still runs for them.
  if (connected != kConnectOk || !client.GetSystemInfo(block)) {
    result.status = IdentityStatus::kFailed;
    result.detail = connected != kConnectOk ? "the connect was not answered correctly (" + std::to_string(connected) + ")"
                                            : client.ErrorText();
  } else {
    result.status = IdentityStatus::kRead;
    result.identity = IdentityFromSystemInfo(block);
  }
  client.Disconnect();
  return result;
}

t_identity_result WaitForDeviceIdentity(const std::string& port, int wait_ms, const t_identity_options& options) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  t_identity_options restarting = options;
  // Raises the default of 1 to 2 but keeps a larger value, such as 3.
  restarting.probes = std::max(2, options.probes);
  for (;;) {
    // The deadline is checked only after an attempt, so even a wait of 0 asks once, and the last
    // attempt may run past the deadline.
    t_identity_result r = ReadDeviceIdentity(port, restarting);
    // A device that is still starting may garble its first answer, and the
    // port may still be closing behind the flash libraries: ask again.
    if (r.read() || r.status == IdentityStatus::kInLoader || std::chrono::steady_clock::now() >= deadline) return r;
    if (r.status == IdentityStatus::kPortFailed) std::this_thread::sleep_for(kPortRetryPause);
  }
}

std::string IdentityLine(const t_device_identity& id) {
  return id.name + ", serial number " + id.serial_text + ", firmware " + id.version + ", battery " +
         std::to_string(id.battery_percent) + " %";
}

// The limit itself is enough: 25 passes, 24 is too low.
bool BatteryTooLow(const t_device_identity& id) { return id.battery_percent < kMinimumBatteryPercent; }

}  // namespace forms
