// Connection and the generic request shapes.
#include "forms/protocol/dec_client.h"

#include <chrono>
#include <optional>

#include "forms/protocol/log_adapter.h"
#include "platform/port_name.h"
#include "platform/serial.h"

namespace forms {

// Members are built in declaration order, so port_ and debug_ must stay declared ahead of
// transport_, which is constructed from both. The port must not be null, as it is dereferenced
// here.
t_dec_client::t_dec_client(std::unique_ptr<plat::SerialPort> port, const t_transport_limits& limits)
    : port_(std::move(port)), transport_(*port_, debug_, limits) {}

// Only closes the port; the device gets no disconnect command unless Disconnect ran before.
t_dec_client::~t_dec_client() {
  if (port_->IsOpen()) port_->Close();
}

bool t_dec_client::port_open() const { return port_->IsOpen(); }

// Fills with zeros rather than emptying, so the cached block keeps its full size for readers.
void t_dec_client::ClearSysInfo() { cached_sysinfo_.assign(kSystemInfoSize, 0); }

// Starts from a closed port and an empty cache, whatever the earlier state. When the handshake
// itself fails, from kConnectNoAnswer to kConnectNotAcknowledged, the port stays open with
// connected_ false; the next Connect or the destructor closes it.
int t_dec_client::Connect(const std::string& port_name, int baud, int loader_probe_ms, int loader_probes) {
  logging::ProcScope proc;
  ClearSysInfo();
  if (port_->IsOpen()) port_->Close();
  connected_ = false;
  // COMn or a device path, parsed as everywhere a port is named.
  const std::optional<plat::PortName> port = plat::PortName::Parse(port_name);
  if (!port || baud <= 0) return kConnectPortFailed;
  plat::OpenResult opened = port_->Open(port->text());
  if (!opened.ok()) {
    Log("Port " + port_name + ": " + opened.message);
    return kConnectPortFailed;
  }
  if (!port_->Configure(static_cast<uint32_t>(baud)) || !port_->SetDtr(true) || !port_->SetRts(true)) {
    port_->Close();
    return kConnectPortFailed;
  }
  port_->Purge(true, false);
  port_->Purge(false, true);
  // A probe time of 0 skips the loop altogether. Otherwise each unanswered probe uses up its time
  // before the next: two probes of 100 ms delay the connect byte by about 200 ms.
  for (int probe = 0; loader_probe_ms > 0 && probe < loader_probes; ++probe) {
    if (!ProbeFindsLoader(loader_probe_ms)) continue;
    port_->Close();
    return kConnectInLoader;
  }
  // The connect byte goes out bare, outside any frame, and the device must echo the same value.
  // Framed traffic starts only with kConnect below.
  const uint8_t hello = Byte(Command::kHello);
  if (port_->Write(&hello, 1) != 1) return kConnectNoAnswer;
  if (!transport_.WaitForInput(transport_.limits().echo_ms)) return kConnectNoAnswer;
  uint8_t answer = 0;
  if (port_->Read(&answer, 1, 0) != 1) return kConnectNoAnswer;
  if (answer != hello) return kConnectWrongAnswer;
  // Calls Request directly because SendCommand refuses to send while connected_ is false, and that
  // flag is set only after this ACK.
  if (!Request(Command::kConnect, {})) return kConnectNotAcknowledged;
  connected_ = true;
  return kConnectOk;
}

bool t_dec_client::ProbeFindsLoader(int probe_ms) {
  const uint8_t probe = kLoaderProbe;
  if (port_->Write(&probe, 1) != 1) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(probe_ms);
  for (;;) {
    // Waits only for what remains until a fixed deadline, so stray bytes cannot prolong the probe:
    // if one arrives after 30 of 100 ms, about 70 ms are left. Bytes other than kLoaderAnswer are
    // read and ignored.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // The whole time passes even without an answer: the normal mode drops
    // the lone probe byte only after its frame gap.
    if (left.count() <= 0 || !transport_.WaitForInput(static_cast<int>(left.count()))) break;
    uint8_t answer = 0;
    if (port_->Read(&answer, 1, 0) == 1 && answer == kLoaderAnswer) return true;
  }
  port_->Purge(true, false);
  return false;
}

// If the device does not acknowledge, the port stays open and connected_ stays true, so the caller
// can try again.
bool t_dec_client::Disconnect() {
  logging::ProcScope proc;
  if (!connected_) return true;
  Log("kill connection:");
  if (!SendCommand(Command::kDisconnect)) {
    Log("Can't kill connection.", DebugType::Assertion);
    return false;
  }
  transport_.Pause(300);
  port_->Close();
  connected_ = false;
  return true;
}

// An ACK is received as a fixed frame with code kAck and a data length of 0.
bool t_dec_client::ReceiveAck() {
  t_dec_protocol ack;
  return transport_.ReceiveFrame(ack, kAck, false, 0) > 0;
}

// With `ack` false, a true result means only that the frame was sent, not that the device accepted
// it.
bool t_dec_client::Request(Command command, const t_bytes& data, bool ack) {
  t_dec_protocol frame;
  BuildRequest(Byte(command), data, frame);
  if (!transport_.SendFrame(frame)) return false;
  return !ack || ReceiveAck();
}

// The ACK has to be taken off the line first, since the second receive expects a frame carrying
// the command's own code. Use `response` only when this returns true.
bool t_dec_client::Query(Command command, const t_bytes& data, bool variable, uint16_t max_length,
                         t_dec_protocol& response) {
  if (!Request(command, data)) return false;
  return transport_.ReceiveFrame(response, Byte(command), variable, max_length) > 0;
}

// For commands without data. While not connected, nothing is sent and the call is logged as not
// OK.
bool t_dec_client::SendCommand(Command command) {
  logging::ProcScope proc;
  bool ok = connected_ && Request(command, {});
  const std::string code = std::to_string(Byte(command));
  Log(ok ? "-- Command " + code + " OK" : "-- COMMAND " + code + " NOT OK");
  return ok;
}

// `n` is cleared first, so a failed call leaves 0 and not an old count.
bool t_dec_client::GetCount8(Command command, uint8_t& n) {
  logging::ProcScope proc;
  n = 0;
  t_dec_protocol r;
  bool ok = connected_ && Query(command, {}, false, 1, r);
  if (ok) {
    n = r.data[0];
    Log("-- Get Count OK. " + std::to_string(n));
  } else {
    Log("-- GET COUNT NOT OK!", DebugType::Assertion);
  }
  return ok;
}

bool t_dec_client::GetCount16(Command command, uint16_t& n) {
  logging::ProcScope proc;
  n = 0;
  t_dec_protocol r;
  bool ok = connected_ && Query(command, {}, false, 2, r);
  if (ok) {
    n = GetU16(r.data, 0);
    Log("-- Get Count OK." + std::to_string(n));
  } else {
    Log("-- GET COUNT NOT OK! ", DebugType::Assertion);
  }
  return ok;
}

bool t_dec_client::SendCount(Command command, uint16_t n) {
  logging::ProcScope proc;
  bool ok = connected_ && Request(command, U16Bytes(n));
  Log((ok ? "-- Send Count OK " : "-- SEND COUNT NOT OK ") + std::to_string(n));
  return ok;
}

// Unlike the counts, `record` is written only on success; after a failure it still holds the
// caller's earlier content.
bool t_dec_client::GetDataSet(Command command, uint16_t number, t_bytes& record) {
  logging::ProcScope proc;
  t_dec_protocol r;
  bool ok = connected_ && Query(command, U16Bytes(number), false, kDataSetSize, r);
  std::string tail = "Conf.No. = " + std::to_string(number) + " Command = " + std::to_string(Byte(command));
  if (ok) {
    record = r.data;
    Log("-- Get Configuration Struct OK: " + tail);
  } else {
    Log("-- GET CONFIGURATION STRUCT NOT OK: " + tail, DebugType::Assertion);
  }
  return ok;
}

// Sends a 4-byte value in the order PutU32 writes it. SetTime does not use this because it lays
// out its bytes itself.
bool t_dec_client::Set_dec_unsigned_long_cmd(uint32_t value, Command command) {
  logging::ProcScope proc;
  t_bytes data(4);
  PutU32(data, 0, value);
  bool ok = connected_ && Request(command, data);
  if (ok)
    Log("-- Set_dec_unsigned_long_cmd OK ");
  else
    Log("-- Set_dec_unsigned_long_cmd NOT OK", DebugType::Assertion);
  return ok;
}

}  // namespace forms
