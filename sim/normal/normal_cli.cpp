/*
 * Runs the simulated device as a command-line program, on a pseudo-terminal or, with --device, on
 * a serial line. RunNormal blocks the ending signals, lets Parse load the faults straight into the
 * device, starts serving, prints the path of the line and waits in WaitForEnd. The order matters:
 * threads inherit the signal mask, and the faults have to be in place before the first byte
 * arrives.
 */
#include "sim/normal/normal_cli.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/event.h"
#include "platform/serial.h"
#include "sim/normal/normal_device.h"
#include "sim/normal/normal_server.h"

namespace sim_normal {

namespace {

const char kUsage[] =
    "usage: kervo-sim --normal [options]   (or kervo-sim-normal [options])\n"
    "The Kervo in normal mode on a new pseudo-terminal, whose path is the first\n"
    "line printed; serves until SIGTERM or SIGINT.\n"
    "  --device PATH          serve a serial device instead (57600 Bd)\n"
    "  --baud N               the device's rate with --device\n"
    "faults (repeatable):\n"
    "  --nak CMD:CODE         answer command CMD with a NAK carrying CODE\n"
    "  --no-reply CMD         never answer command CMD\n"
    "  --wrong-check CMD      answer CMD with a wrong check byte\n"
    "  --short-data CMD       cut the answer to CMD short\n"
    "  --echo BYTE            answer the connect byte with BYTE (default 1)\n"
    "  --stop-after-connects N  stop answering the connect byte after N connects\n"
    "  --stop-on-stdin-eof    stop when standard input ends\n";

// Base 0 makes strtol take decimal, 0x hex and leading-zero octal, so "122" and "0x7A" name the
// same command. Empty strings, trailing text and values outside low..high fail. *v is written even
// on failure.
bool Number(const std::string& s, long* v, long low, long high) {
  char* end = nullptr;
  *v = std::strtol(s.c_str(), &end, 0);
  return !s.empty() && *end == '\0' && *v >= low && *v <= high;
}

struct Options {
  std::string device;
  long baud = 57600;
  bool stdin_eof = false;
};

// Empty when all options were understood.
std::string Parse(int argc, char** argv, NormalDevice& device, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return "help";
    // Handled before the value check because it is the one option besides help that stands alone.
    if (a == "--stop-on-stdin-eof") {
      o.stdin_eof = true;
      continue;
    }
    if (i + 1 >= argc) return "option " + a + " needs a value (or is unknown)";
    const std::string v = argv[++i];
    long n = 0, code = 0;
    // Skip and times keep their defaults, so the fault strikes on each matching request. 0 is
    // refused as a command because in a Fault it stands for any command.
    auto fault = [&](Fault::Kind kind) {
      if (!Number(v, &n, 1, 255)) return false;
      Fault f;
      f.command = static_cast<uint8_t>(n);
      f.kind = kind;
      device.AddFault(f);
      return true;
    };
    if (a == "--device") {
      o.device = v;
    } else if (a == "--baud") {
      if (!Number(v, &o.baud, 300, 1000000)) return "bad --baud " + v;
    } else if (a == "--nak") {
      size_t colon = v.find(':');
      if (colon == std::string::npos || !Number(v.substr(0, colon), &n, 1, 255) ||
          !Number(v.substr(colon + 1), &code, 0, 255))
        return "bad --nak " + v + " (want CMD:CODE)";
      device.AddFault({static_cast<uint8_t>(n), Fault::Kind::Nak, static_cast<uint8_t>(code)});
    } else if (a == "--no-reply") {
      if (!fault(Fault::Kind::NoReply)) return "bad --no-reply " + v;
    } else if (a == "--wrong-check") {
      if (!fault(Fault::Kind::WrongCheck)) return "bad --wrong-check " + v;
    } else if (a == "--short-data") {
      if (!fault(Fault::Kind::ShortData)) return "bad --short-data " + v;
    } else if (a == "--echo") {
      if (!Number(v, &n, 0, 255)) return "bad --echo " + v;
      device.SetEchoByte(static_cast<uint8_t>(n));
    } else if (a == "--stop-after-connects") {
      if (!Number(v, &n, 0, 1000000)) return "bad --stop-after-connects " + v;
      // Command 1 is the connect byte, and N becomes the fault's skip count: with 2, the first two
      // connect bytes are echoed and later ones meet silence; with 0, none is echoed.
      device.AddFault({1, Fault::Kind::NoReply, 0, static_cast<int>(n)});
    } else {
      return "bad option: " + a;
    }
  }
  return "";
}

// Blocks until SIGTERM/SIGINT (or the end of standard input when asked).
sigset_t EndSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

void WaitForEnd(bool stdin_eof) {
  sigset_t set = EndSignals();
  int sfd = signalfd(-1, &set, SFD_CLOEXEC);
  for (;;) {
    // poll ignores an entry with a negative descriptor, so standard input is watched only on
    // request.
    pollfd fds[2] = {{sfd, POLLIN, 0}, {stdin_eof ? 0 : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents & POLLIN) break;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[256];
      // The input is read and thrown away; left unread, it would make poll return at once, over
      // and over. A result of 0 is the end of input.
      if (::read(0, buf, sizeof buf) <= 0) break;
    }
  }
  if (sfd >= 0) ::close(sfd);
}

}  // namespace

int RunNormal(int argc, char** argv) {
  // Blocked before any thread starts, so only the signal descriptor sees them.
  sigset_t set = EndSignals();
  // A blocked signal that arrives before WaitForEnd creates its descriptor stays pending and still
  // ends the wait.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  NormalDevice device;
  Options o;
  std::string error = Parse(argc, argv, device, o);
  if (!error.empty()) {
    std::fputs(kUsage, error == "help" ? stdout : stderr);
    if (error != "help") std::fprintf(stderr, "%s\n", error.c_str());
    return error == "help" ? 0 : 2;
  }
  if (!o.device.empty()) {
    auto port = plat::CreateSerialPort();
    plat::OpenResult r = port->Open(o.device);
    if (!r.ok() || !port->Configure(static_cast<uint32_t>(o.baud))) {
      std::fprintf(stderr, "cannot open %s: %s\n", o.device.c_str(), r.message.c_str());
      return 2;
    }
    std::printf("%s\n", r.device.c_str());
    // On a pipe stdout is fully buffered, so without the flush a parent process would not get the
    // path while the simulator runs.
    std::fflush(stdout);
    plat::Event stop(true, false);
    std::thread serve([&] { ServeOnPort(device, *port, stop); });
    WaitForEnd(o.stdin_eof);
    // The thread uses port and stop by reference, so it has to be told to end and be joined before
    // they go out of scope.
    stop.Set();
    serve.join();
    return 0;
  }
  NormalDeviceServer server(device);
  if (!server.Start(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  std::printf("%s\n", server.slave_path().c_str());
  std::fflush(stdout);
  WaitForEnd(o.stdin_eof);
  return 0;
}

}  // namespace sim_normal
