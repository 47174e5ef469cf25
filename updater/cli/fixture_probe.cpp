#include "updater/cli/fixture_probe.h"

#include <memory>

#include "forms/protocol/device_identity.h"
#include "updater/search/kervo_suche_thread.h"
#include "platform/event.h"
#include "platform/serial.h"

namespace cli {

namespace {

enum class Seen { kSilent, kUnitDone, kNextUnit, kPortGone };

// One look in normal mode: the identity read probes the loader first, so a
// unit in its programming mode is never sent the connect byte.
Seen LookInNormalMode(const std::string& port, const FreeWait& how) {
  const forms::t_identity_result r = forms::ReadDeviceIdentity(port);
  switch (r.status) {
    case forms::IdentityStatus::kRead:
      return !how.unit_serial.empty() && r.identity.serial_text != how.unit_serial ? Seen::kNextUnit
                                                                                  : Seen::kUnitDone;
    case forms::IdentityStatus::kInLoader:
    case forms::IdentityStatus::kFailed: return Seen::kUnitDone;
    case forms::IdentityStatus::kPortFailed:
    case forms::IdentityStatus::kNoAnswer: break;
  }
  return Seen::kSilent;
}

}  // namespace

bool WaitUntilFixtureFree(const std::string& port, plat::Event& stop, const FreeWait& how) {
  using Search = search::TKervoSucheThread;
  // The loader answers the sync byte at once: short probes see a fixture
  // that was empty only for a moment (a quick swap) before the next unit's
  // loader answers.
  constexpr int kPauseMs = 50;
  constexpr int kAnswerMs = 100;
  const std::unique_ptr<plat::SerialPort> line = plat::CreateSerialPort();
  int quiet = 0;
  while (quiet < how.quiet_probes) {
    if (stop.Wait(kPauseMs)) return false;
    if (how.identify) {
      line->Close();
      const Seen seen = LookInNormalMode(port, how);
      if (seen == Seen::kNextUnit) return true;
      quiet = seen == Seen::kSilent ? quiet + 1 : 0;
      continue;
    }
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
                          line->Read(&answer, 1, kAnswerMs) == 1 && answer == Search::kIdentByte;
    quiet = answered ? 0 : quiet + 1;
  }
  return true;
}

}  // namespace cli
