/*
 * Brings the target to a running loader over one serial port, which is opened at the start of
 * either path and closed on every way out. One path looks for a resident loader by offering it a
 * baud code; the other resets the board, waits for an identification byte and then sends the boot
 * file and the flash file. When the handshake fails and the registry switch is on, the user may
 * choose to run the whole sequence again on the port that is still open.
 */
#include "cmd/login/bootstrap.h"

#include "cmd/login/file_transfer.h"
#include "cmd/port/target_port.h"
#include "iface/return_codes.h"
#include "platform/dialog.h"

namespace hlvcmd {

namespace {
constexpr int kBaudAttempts = 10;

// The comparison acts as an exclusive or: asserting sets RTS high on normal wiring and low on
// inverted wiring, and releasing does the opposite.
void SetReset(plat::SerialPort& port, const LineSettings& lines, bool assert) {
  port.SetRts(assert != lines.reset_inverted);
}

void SetBoot(plat::SerialPort& port, const LineSettings& lines, bool assert) {
  port.SetDtr(assert != lines.boot_inverted);
}

// Closes the port on every way out of the boot phase.
struct PortCloser {
  plat::SerialPort& port;
  ~PortCloser() { port.Close(); }
};
}  // namespace

uint8_t BaudCode(uint32_t baud) {
  static constexpr uint32_t kRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  for (uint8_t i = 0; i < std::size(kRates); ++i)
    if (kRates[i] == baud) return static_cast<uint8_t>(i + 1);
  return 0;
}

void PulseBootLines(plat::SerialPort& port, const LineSettings& lines) {
  const uint32_t r = lines.release_reset_ms;
  const uint32_t b = lines.release_boot_ms;
  SetReset(port, lines, true);
  SetBoot(port, lines, true);
  // The delays are unsigned, so the shorter is always subtracted from the longer. With reset 100
  // and boot 300, reset is released after 100 ms and boot 200 ms later; equal delays release boot
  // first.
  if (r < b) {
    Delay(r);
    SetReset(port, lines, false);
    Delay(b - r);
    SetBoot(port, lines, false);
  } else if (r > b) {
    Delay(b);
    SetBoot(port, lines, false);
    Delay(r - b);
    SetReset(port, lines, false);
  } else {
    Delay(b);
    SetBoot(port, lines, false);
    SetReset(port, lines, false);
  }
}

bool AskRetryConnection() {
  return plat::MessageBox(
             "Error connecting to board. Please check your connection and activate the Bootsrap loader", "HLVCmd",
             plat::Buttons::RetryCancel, plat::Icon::Error) == plat::Answer::Retry;
}

int32_t AttachResident(const BootTarget& target, std::atomic<int32_t>& progress) {
  auto port = NewTargetPort();
  if (int32_t r = OpenTargetPort(*port, target.com, target.baud); r != 0) return r;
  // Declared after the port, so it is destroyed first and closes a port that still exists. A
  // failed open returns before this point.
  PortCloser closer{*port};
  progress.fetch_add(10);
  const bool ask = Win2KPatchEnabled();
  const uint8_t code = BaudCode(target.baud);
  // A resident loader answers with the complement of the code: 9600 baud is code 6, so 0xF9 is
  // expected.
  const uint8_t expected = static_cast<uint8_t>(~code);
  for (;;) {
    port->Purge(true, false);
    if (target.lines.auto_boot != 0) {
      // This path always drives the lines non-inverted, the boot delay
      // counting from the release of reset.
      port->SetRts(true);
      port->SetDtr(true);
      Delay(target.lines.release_reset_ms);
      port->SetRts(false);
      Delay(target.lines.release_boot_ms);
      port->SetDtr(false);
    }
    const uint8_t zeros[2] = {0, 0};
    if (PortWrite(*port, zeros, 2) != 0) return rc::kNetworkSendFailed;
    bool answered = false;
    // A missing or wrong answer only uses up one of the ten attempts, while a failed write ends
    // the attach at once.
    for (int attempt = 0; attempt < kBaudAttempts && !answered; ++attempt) {
      if (PortWrite(*port, &code, 1) != 0) return rc::kNetworkSendFailed;
      uint8_t answer = 0;
      answered = PortRead(*port, &answer, 1) == 0 && answer == expected;
    }
    if (answered) {
      progress.fetch_add(10);
      return rc::kSuccessful;
    }
    if (!ask || !AskRetryConnection()) return rc::kBootLoaderNotActive;
  }
}

int32_t BootstrapDownload(const BootTarget& target, const std::string& boot_file, const std::string& flash_file,
                          std::atomic<int32_t>& progress) {
  auto port = NewTargetPort();
  if (int32_t r = OpenTargetPort(*port, target.com, target.baud); r != 0) return r;
  PortCloser closer{*port};
  const bool ask = Win2KPatchEnabled();
  for (;;) {
    if (target.lines.auto_boot != 0) PulseBootLines(*port, target.lines);
    // Drain what the reset left in the line; the last read waits its full limit.
    for (;;) {
      // The count is taken before the read, so the loop ends only after a read that began with
      // nothing waiting.
      int waiting = port->BytesWaitingIn();
      uint8_t discard = 0;
      PortRead(*port, &discard, 1);
      if (waiting <= 0) break;
    }
    const uint8_t zero = 0;
    if (PortWrite(*port, &zero, 1) != 0) return rc::kNetworkSendFailed;
    uint8_t identification = 0;
    int32_t result = PortRead(*port, &identification, 1);
    if (result == 0) result = SendBootFile(*port, boot_file, progress);
    // Once the boot file has gone through, the flash file's result is final; only a missing
    // identification or a failed boot file leads to the question.
    if (result == 0) return SendFlashFile(*port, flash_file, progress);
    if (!ask || !AskRetryConnection()) return result;
  }
}

}  // namespace hlvcmd
