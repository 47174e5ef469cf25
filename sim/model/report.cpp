/*
 * Turns the counters of a Report into plain text, one line per counter, and closes with the text
 * of each deviation under their count.
 */
#include "sim/model/report.h"

#include <cstdio>

namespace ksim {

std::string Report::Summary() const {
  std::string s;
  auto line = [&s](const char* key, uint64_t v) { s += std::string(key) + " " + std::to_string(v) + "\n"; };
  for (size_t c = 0; c < commands.size(); ++c) {
    // Codes that were not requested are left out, so the number of command lines varies, while the
    // counters after the loop are printed even when they are zero.
    if (commands[c] == 0) continue;
    char key[32];
    std::snprintf(key, sizeof key, "command 0x%02X", static_cast<unsigned>(c));
    line(key, commands[c]);
  }
  line("pings", pings);
  line("boot_downloads", boot_downloads);
  line("load_frames", load_frames);
  line("attaches", attaches);
  line("flash_program_starts", flash_program_starts);
  line("exits", exits);
  line("retries", Retries());
  line("naks_sent", naks_sent);
  line("naks_received", naks_received);
  line("bit_set_attempts", bit_set_attempts);
  line("ignored_bytes", ignored_bytes);
  line("normal_mode_bytes_in_loader", normal_mode_bytes_in_loader);
  line("faults_injected", faults_injected);
  line("zero_drops_spoilt", zero_drops_spoilt);
  line("host_telegrams", host_telegrams);
  line("deviations", deviations.size());
  for (const std::string& d : deviations) s += "deviation " + d + "\n";
  return s;
}

}  // namespace ksim
