// Prints how fast a host can program the simulated board: 248-byte program
// requests over 3964R, once as fast as the pseudo-terminal allows and once
// paced to a 57600-baud line (5760 characters per second both ways).
#include <chrono>
#include <cstdio>
#include <string>

#include "sim/core/simulator.h"
#include "sim/tests/scripted_host.h"
#include "bench_layout.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Starts the flash program through the resident boot loader's handshake.
bool Attach(ksim_test::ScriptedHost& host) {
  host.Write({0x00, 0x00, 0x09});
  return host.Read(1) == Bytes{0xF6} && host.Exchange({0x04, 0x4B, 0x00, 0x01, 0x00, 0x00}) == Bytes{0x04, 0x00};
}

void Run(const char* name, uint32_t pace_baud, size_t total) {
  ksim::SimOptions o;
  o.program_dir = benchlayout::Here().program_dir;
  o.bootstrap.resident = true;
  o.pace_baud = pace_baud;
  ksim::Simulator sim(o);
  std::string err;
  if (!sim.Start(&err)) {
    std::printf("%s: cannot start: %s\n", name, err.c_str());
    return;
  }
  ksim_test::ScriptedHost host(sim.DevicePath());
  if (!Attach(host)) {
    std::printf("%s: no flash program\n", name);
    return;
  }
  const auto t0 = std::chrono::steady_clock::now();
  size_t done = 0;
  while (done < total) {
    const size_t n = std::min<size_t>(248, total - done);
    Bytes rq{0x05, static_cast<uint8_t>(done), static_cast<uint8_t>(done >> 8), static_cast<uint8_t>(done >> 16), 0,
             static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
    rq.resize(rq.size() + n, 0x5A);
    if (host.Exchange(rq) != Bytes{0x05, 0x00}) {
      std::printf("%s: program request at %zu failed\n", name, done);
      return;
    }
    done += n;
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%-22s %7zu bytes in %6.2f s: %8.0f bytes/s", name, total, s, total / s);
  if (pace_baud != 0) std::printf(" (%.0f%% of the line's %u characters/s)", 100.0 * total / s / (pace_baud / 10.0), pace_baud / 10);
  std::printf("\n");
}

}  // namespace

int main() {
  Run("unpaced pty", 0, 256 * 1024);
  Run("paced 57600 baud", 57600, 32 * 1024);
  return 0;
}
