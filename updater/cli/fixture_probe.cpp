#include "updater/cli/fixture_probe.h"

#include <memory>

#include "updater/search/kervo_suche_thread.h"
#include "platform/event.h"
#include "platform/serial.h"

namespace cli {

bool WaitUntilFixtureFree(const std::string& port, plat::Event& stop, int quiet_probes) {
  using Search = search::TKervoSucheThread;
  constexpr int kPauseMs = 150;
  const std::unique_ptr<plat::SerialPort> line = plat::CreateSerialPort();
  int quiet = 0;
  while (quiet < quiet_probes) {
    if (stop.Wait(kPauseMs)) return false;
    if (!line->IsOpen()) {
      const plat::OpenResult r = line->Open(port);
      // An adapter unplugged with its fixture leaves nothing to wait for.
      if (r.status == plat::OpenStatus::NotFound || r.status == plat::OpenStatus::UnknownPort) return true;
      if (!r.ok() || !line->Configure(Search::kBaud)) {
        line->Close();
        continue;
      }
    }
    line->Purge(true, false);
    uint8_t answer = 0;
    const bool answered = line->Write(&Search::kSyncByte, 1) == 1 &&
                          line->Read(&answer, 1, Search::kReadTimeoutMs) == 1 && answer == Search::kIdentByte;
    quiet = answered ? 0 : quiet + 1;
  }
  return true;
}

}  // namespace cli
