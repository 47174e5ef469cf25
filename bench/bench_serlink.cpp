// SERLNKX against a 3964R station over a pseudo-terminal pair. The station
// runs in a child process, so this process's CPU time is the library's (and
// its caller's) alone. Prints:
//   - link level (SERLNK_Send, no send lock): telegrams/s, payload bytes/s, CPU per telegram
//   - network level (NetRecData/NetSendData/NetGetRxStatus request and reply)
//   - CPU used by a caller polling NetGetRxStatus for one second without a reply
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "iface/net_api.h"
#include "platform/library.h"
#include "serlink/link/link_procedure.h"
#include "serlink/serlnk_api.h"
#include "serlink/tests/support/pty_pair.h"
#include "bench_layout.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kPayload = 248;  // the largest flash chunk a command carries
constexpr int kLinkTelegrams = 400;
constexpr int kExchanges = 100;

// Sums the CPU time of all threads of this process, so work done on the library's own threads
// counts too; the forked station's time does not.
double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The other station: low priority, always one buffer queued; a telegram that
// starts with 'Q' is answered with 8 bytes.
[[noreturn]] void RunStation(serlink::testing::PtyPair& pty) {
  serlink::LinkProcedure station;
  serlink::LinkSettings s;
  s.baud = 38400;
  s.priority = 0;
  if (station.Initialize(s, pty.MasterPort()) != 0) std::_Exit(2);
  uint8_t bufs[2][1024];
  // Two buffers take turns, so one stays queued for the next telegram while the other is examined.
  serlink::Ecb ecbs[2] = {{bufs[0], 1024}, {bufs[1], 1024}};
  station.Receive(&ecbs[0]);
  station.Receive(&ecbs[1]);
  uint8_t reply[8] = {'Q', 0, 1, 2, 3, 4, 5, 6};
  for (int next = 0;; next ^= 1) {
    serlink::Ecb& e = ecbs[next];
    for (;;) {
      // The event count is read before the flags: a telegram that completes between the check and
      // the wait then already differs from the count passed on. In the other order it could be
      // taken as seen, and the wait would run on for nothing.
      const uint64_t seen = station.EventCount();
      const uint16_t flags = station.Flags(&e);
      if (flags & (serlink::ecb_flag::kDone | serlink::ecb_flag::kFailed)) break;
      station.WaitForEvent(seen, 1000);
    }
    // Decided before the buffer is queued again, because after that its flags and bytes belong to
    // the next telegram.
    const bool answer = (station.Flags(&e) & serlink::ecb_flag::kDone) && bufs[next][0] == 'Q';
    station.Receive(&e);
    if (answer) {
      serlink::Ecb out{reply, sizeof reply};
      while (station.Send(&out) != 0 && out.flags == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// The cast checks nothing, so Fn must match the real signature of the named export.
template <typename Fn>
Fn Get(plat::LibHandle lib, const char* name) {
  return reinterpret_cast<Fn>(plat::GetExport(lib, name));
}

}  // namespace

int main() {
  serlink::testing::PtyPair pty;
  // Forked after the pseudo-terminal pair exists, so both processes hold it, and before the
  // library is loaded, so the station carries no copy of its state.
  const pid_t station = fork();
  if (station == 0) RunStation(pty);
  if (station < 0) return 1;

  ::setenv("FIRMLIFT_COM_MAP", ("COM9=" + pty.slave_path()).c_str(), 1);
  plat::LoadError error;
  const std::string serlnkx = benchlayout::Here().program_dir + "/SERLNKX.so";
  plat::LibHandle lib = plat::LoadLibraryFile(serlnkx, &error);
  if (lib == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", serlnkx.c_str(), error.text.c_str());
    kill(station, SIGTERM);
    return 1;
  }
  std::vector<uint8_t> payload(kPayload);
  // Index 112 gives 784, which is 0x10 (DLE) in the low byte. The first byte is 0, not 'Q', so the
  // station sends no replies during the link-level run.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);  // DLEs included

  // --- link level -----------------------------------------------------
  serlink::InitRecord record{9, 38400, 0, 0, 1, 3, 200, 1000, 150, 0};
  if (Get<SERLNK_InitializeFn>(lib, "SERLNK_Initialize")(&record) != 0) {
    std::fprintf(stderr, "link initialisation failed\n");
    kill(station, SIGTERM);
    return 1;
  }
  const auto send = Get<SERLNK_SendFn>(lib, "SERLNK_Send");
  int failed = 0;
  double cpu0 = CpuSeconds();
  auto t0 = Clock::now();
  // A fresh block for each telegram starts with clear flags. Failed sends are counted but stay in
  // the averages, which divide by all 400.
  for (int i = 0; i < kLinkTelegrams; ++i) {
    serlink::Ecb ecb{payload.data(), static_cast<uint16_t>(kPayload)};
    if (send(&ecb) != 0) ++failed;
  }
  double wall = Seconds(Clock::now() - t0), cpu = CpuSeconds() - cpu0;
  std::printf("link level, %zu-byte telegrams: %.0f telegrams/s, %.0f payload bytes/s, %.1f us CPU per telegram"
              " (%d failed)\n",
              kPayload, kLinkTelegrams / wall, kLinkTelegrams * kPayload / wall, cpu / kLinkTelegrams * 1e6, failed);
  Get<SERLNK_ShutdownFn>(lib, "SERLNK_Shutdown")();

  // --- network level: request and reply ----------------------------------
  const std::filesystem::path ini =
      std::filesystem::temp_directory_path() / ("bench_serlink_" + std::to_string(getpid()) + ".ini");
  // The stream is a temporary, so the file is flushed and closed before NetSelectParams is given
  // its path.
  std::ofstream(ini) << "[RS232]\nCOM=COM9\nBaud=38400\nNoCOMScan=1\n";
  Get<NetSelectParamsFn>(lib, "NetSelectParams")(ini.c_str(), "RS232");
  std::filesystem::remove(ini);
  Get<NetInitializeFn>(lib, "NetInitialize")(0x80, nullptr);
  const auto rec = Get<NetRecDataFn>(lib, "NetRecData");
  const auto net_send = Get<NetSendDataFn>(lib, "NetSendData");
  const auto status = Get<NetGetRxStatusFn>(lib, "NetGetRxStatus");
  uint8_t exchange[256];
  failed = 0;
  long polls = 0;
  cpu0 = CpuSeconds();
  t0 = Clock::now();
  for (int i = 0; i < kExchanges; ++i) {
    // The receive below uses this same buffer, so a reply may overwrite the request; it is filled
    // anew for each exchange.
    std::copy(payload.begin(), payload.end(), exchange);
    exchange[0] = 'Q';
    // The receive is set up before the request goes out, so a quick reply already has a buffer
    // waiting.
    rec(exchange, 256, 2, 5000);
    net_send(exchange, static_cast<int32_t>(kPayload), 2, 0);
    // 253 keeps the loop going, 0 is success and anything else counts as failed. The loop's first
    // ++polls counts this call: answers of 253, 253, 0 make three polls.
    int s = status();
    for (++polls; s == 253; ++polls) s = status();
    if (s != 0) ++failed;
  }
  wall = Seconds(Clock::now() - t0);
  cpu = CpuSeconds() - cpu0;
  std::printf("network level, %zu-byte request + 8-byte reply: %.1f exchanges/s (send lock 20 ms), "
              "%.0f request bytes/s, %.1f us CPU per exchange, %.1f status polls per exchange (%d failed)\n",
              kPayload, kExchanges / wall, kExchanges * kPayload / wall, cpu / kExchanges * 1e6,
              static_cast<double>(polls) / kExchanges, failed);

  // --- a caller waiting one second for a reply that does not come -------
  rec(exchange, 256, 2, 1000);
  polls = 0;
  cpu0 = CpuSeconds();
  t0 = Clock::now();
  // No request was sent, so the station has nothing to answer and the loop runs until the status
  // leaves 253 without a reply.
  int s = status();
  for (++polls; s == 253; ++polls) s = status();
  wall = Seconds(Clock::now() - t0);
  cpu = CpuSeconds() - cpu0;
  // CPU time over wall time gives the share of one core: 20 ms within 1 s is 2%.
  std::printf("waiting %.2f s in a NetGetRxStatus loop (ended with %d): %.2f ms CPU (%.2f%% of a core), %ld polls\n",
              wall, s, cpu * 1e3, cpu / wall * 100, polls);

  Get<NetShutDownFn>(lib, "NetShutDown")(0xFF);
  // The station loops forever, so without this signal the waitpid below would block. It comes
  // after NetShutDown, so the library closes while its partner still runs.
  kill(station, SIGTERM);
  waitpid(station, nullptr, 0);
  return 0;
}
