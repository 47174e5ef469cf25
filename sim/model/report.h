#pragma once
// What the board saw of the host: commands by code, link retries, and the
// host's protocol deviations (any deviation makes the run count as failed).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ksim {

struct Report {
  std::array<uint64_t, 256> commands{};  // flash-program requests by command byte
  uint64_t pings = 0;                    // ping programs taken
  uint64_t boot_downloads = 0;           // boot files taken and answered 0xAA
  uint64_t load_frames = 0;              // boot-loader frames acknowledged
  uint64_t attaches = 0;                 // baud-code handshakes answered
  uint64_t flash_program_starts = 0;
  uint64_t exits = 0;
  uint64_t naks_sent = 0;      // blocks the board refused (the host repeats them)
  uint64_t naks_received = 0;  // blocks the host refused (the board repeats them)
  uint64_t bit_set_attempts = 0;
  uint64_t ignored_bytes = 0;  // bytes the ROM loader dropped while waiting for 0x00
  // Of the bytes reaching the ROM loader (waiting, or before the first code
  // byte), those a host talking normal mode sends first (its hello, 0x01):
  // a host that asks a unit in its loader for its identity. Always 0 for a
  // sound host.
  uint64_t normal_mode_bytes_in_loader = 0;
  uint64_t faults_injected = 0;
  uint64_t zero_drops_spoilt = 0;  // of the faults: a planned loss of a data 0x00 made a spoilt 0x00
  uint64_t host_telegrams = 0;  // telegrams the host started (its STX), repeats included
  std::vector<std::string> deviations;

  void Deviation(std::string what) { deviations.push_back(std::move(what)); }
  uint64_t Retries() const { return naks_sent + naks_received; }
  // Text form, one "key value" line each; deviations as "deviation <text>" lines.
  std::string Summary() const;
};

}  // namespace ksim
