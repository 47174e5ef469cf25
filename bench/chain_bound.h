#pragma once
// The shortest time a flash job can take on a serial line: every character
// that must cross it (both directions, DLE doubling of the real bytes, the
// 3964R STX/DLE handshakes, DLE ETX BCC and the DLE acknowledgements, the
// reply telegrams) at the line's character rate, plus the waits the
// procedure mandates (the boot lines, the loader drain, the gap the network
// library keeps between two telegrams it sends, the pause after shut-down).
#include <cstdint>
#include <string>
#include <vector>

#include "sim/model/board_config.h"
#include "sim/model/object_records.h"

namespace chainbench {

struct LineRules {
  uint32_t baud = 57600;          // 10 bits per character
  uint32_t send_lock_ms = 20;     // the host's wait before a telegram asked for too soon
  uint32_t boot_lines_ms = 1000;  // the later of the reset and boot releases
  uint32_t drain_ms = 1000;       // the loader drain's last read waits this long
  uint32_t exit_pause_ms = 100;   // after the network library was shut down
};

struct BoundParts {
  uint64_t boot_chars = 0;       // bootstrap loader phase, both directions
  uint64_t link_chars = 0;       // 3964R telegrams, both directions
  uint64_t data_dles = 0;        // DLE characters doubled in the telegrams
  uint64_t exchanges = 0;        // request/reply pairs over the link
  uint64_t program_chunks = 0;   // program requests (byte-wise chunks and pages)
  double wait_s = 0;             // mandated waits not covered by characters
  double total_s = 0;
  std::string Text() const;
};

// `board` with its boot and flash files; `image` as the HEX file holds it
// (16-byte records, as the HEX writer makes them).
BoundParts JobLowerBound(const LineRules& rules, const ksim::BoardConfig& board,
                         const std::vector<ksim::DataSegment>& image);

}  // namespace chainbench
