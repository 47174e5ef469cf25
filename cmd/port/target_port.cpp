#include "cmd/port/target_port.h"

#include <mutex>

#include "iface/return_codes.h"
#include "platform/serial_errors.h"
#include "platform/ticks.h"

namespace hlvcmd {

namespace {
std::mutex hooks_mutex;
PortFactory port_factory;
DelayFunction delay_function;
}  // namespace

void SetPortFactory(PortFactory factory) {
  std::lock_guard<std::mutex> lock(hooks_mutex);
  port_factory = std::move(factory);
}

void SetDelayFunction(DelayFunction delay) {
  std::lock_guard<std::mutex> lock(hooks_mutex);
  delay_function = std::move(delay);
}

std::unique_ptr<plat::SerialPort> NewTargetPort() {
  PortFactory factory;
  {
    std::lock_guard<std::mutex> lock(hooks_mutex);
    factory = port_factory;
  }
  return factory ? factory() : plat::CreateSerialPort();
}

void Delay(uint32_t ms) {
  DelayFunction delay;
  {
    std::lock_guard<std::mutex> lock(hooks_mutex);
    delay = delay_function;
  }
  if (delay)
    delay(ms);
  else
    plat::Sleep(ms);
}

int32_t OpenTargetPort(plat::SerialPort& port, const std::string& com, uint32_t baud) {
  const plat::OpenResult opened = port.Open("\\\\.\\" + com);
  if (!opened.ok()) {
    // The code alone cannot say why; the user needs the reason to act on it.
    plat::ReportOpenFailure(opened);
    return rc::kInvalidComPort;
  }
  // 8N1 at the board's rate; the modem lines start released and are driven
  // only by explicit set and clear.
  if (!port.Configure(baud, plat::Parity::None, 8, 1) || !port.SetRts(false) || !port.SetDtr(false)) {
    port.Close();
    return rc::kInitComPortError;
  }
  return rc::kSuccessful;
}

int32_t PortWrite(plat::SerialPort& port, const uint8_t* bytes, size_t n) {
  // Drain returns once the transmit queue is empty, which also satisfies the
  // wait for a queue below its size.
  port.Drain();
  int written = port.Write(bytes, n);
  return written >= 0 && static_cast<size_t>(written) == n ? rc::kSuccessful : rc::kNetworkSendFailed;
}

int32_t PortRead(plat::SerialPort& port, uint8_t* buffer, size_t n) {
  int got = port.ReadExact(buffer, n, kPortReadLimitMs);
  if (got < 0) return rc::kNetworkReceiveFailed;
  return static_cast<size_t>(got) == n ? rc::kSuccessful : rc::kTimeOut;
}

}  // namespace hlvcmd
