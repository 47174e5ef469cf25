// Arbitrary bytes on the line into the service window's receiver: the first
// byte chooses the expected command and the mode, the second the maximum
// length; the rest is what the device "sent". Two receives run, as for an
// ACK followed by a response.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "forms/protocol/transport.h"
#include "forms/tests/quiet_log.h"
#include "platform/fake_serial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (forms_test::QuietLog(), true);
  (void)quiet;
  if (size < 2) return 0;
  plat::FakeSerialPort port;
  port.PushInput(std::vector<uint8_t>(data + 2, data + size));
  forms::t_debug_channel debug;
  forms::t_transport_limits limits;
  limits.idle_ms = 0;  // no waiting: what is queued is all there is
  forms::t_dec_transport transport(port, debug, limits);
  const uint8_t modes[4] = {forms::kAck, 100, 141, 202};
  uint8_t expected = modes[data[0] & 3];
  bool variable = (data[0] & 4) != 0;
  uint16_t max_length = static_cast<uint16_t>(data[1] * 67);
  forms::t_dec_protocol frame;
  transport.ReceiveFrame(frame, forms::kAck, false, 0);
  int result = transport.ReceiveFrame(frame, expected, variable, max_length);
  // A positive result promises a frame whose data fits what was asked for.
  if (result > 0 && variable && frame.data.size() > max_length) std::abort();
  if (result > 0 && !variable && max_length > 0 && frame.data.size() != max_length) std::abort();
  return 0;
}
