#include "sim/station/flash_station.h"

#include <array>
#include <memory>
#include <vector>

#include "serlink/link/link_procedure.h"

namespace ksim {
namespace {

constexpr size_t kReceiveSize = 1024;

// The link owns the port it is given and closes it at shutdown; the board's
// port outlives the flash program, so the link gets a borrowed view of it.
class BorrowedPort : public plat::SerialPort {
 public:
  explicit BorrowedPort(plat::SerialPort& p) : p_(p) {}
  plat::OpenResult Open(const std::string& n) override { return p_.Open(n); }
  void Close() override {}
  bool IsOpen() const override { return p_.IsOpen(); }
  bool Configure(uint32_t b, plat::Parity pa, int d, int s) override { return p_.Configure(b, pa, d, s); }
  bool SetRts(bool on) override { return p_.SetRts(on); }
  bool SetDtr(bool on) override { return p_.SetDtr(on); }
  int Write(const uint8_t* d, size_t n) override { return p_.Write(d, n); }
  int Read(uint8_t* d, size_t n, int t) override { return p_.Read(d, n, t); }
  int ReadExact(uint8_t* d, size_t n, int t) override { return p_.ReadExact(d, n, t); }
  plat::WaitResult WaitReadable(int t, const plat::Event* s) override { return p_.WaitReadable(t, s); }
  int BytesWaitingIn() override { return p_.BytesWaitingIn(); }
  int BytesPendingOut() override { return p_.BytesPendingOut(); }
  bool Purge(bool in, bool out) override { return p_.Purge(in, out); }
  bool Drain() override { return p_.Drain(); }

 private:
  plat::SerialPort& p_;
};

struct RxSlot {
  std::array<uint8_t, kReceiveSize> buffer{};
  serlink::Ecb ecb;
  void Arm(serlink::LinkProcedure& link) {
    ecb = {};
    ecb.buffer = buffer.data();
    ecb.length = static_cast<uint16_t>(buffer.size());
    link.Receive(&ecb);
  }
};

}  // namespace

FlashStation::FlashStation(FlashProgram& program, std::mutex& model_mu, const StationOptions& options)
    : program_(program), model_mu_(model_mu), options_(options) {}

FlashStation::End FlashStation::Run(LinePort& port, plat::Event& stop,
                                    std::atomic<int64_t>& answered) {
  serlink::LinkProcedure link;
  serlink::LinkSettings settings;
  settings.baud = std::min<uint32_t>(std::max<uint32_t>(options_.baud, 4800), 57600);
  settings.priority = 0;  // the board gives way to the host
  port.HoldInput(true);
  if (link.Initialize(settings, std::make_unique<BorrowedPort>(port)) != serlink::link_result::kOk) {
    port.HoldInput(false);
    return End::kLinkFailed;
  }
  // Two receive buffers: the next one is registered before an answer goes
  // out, so a request that follows the answer at once is not refused.
  RxSlot slots[2];
  int current = 0;
  slots[current].Arm(link);
  port.HoldInput(false);
  End end = End::kStopped;
  while (!stop.IsSet()) {
    if (port.TakeReset()) {
      end = End::kReset;
      break;
    }
    RxSlot& rx = slots[current];
    const uint64_t seen = link.EventCount();
    const uint16_t flags = link.Flags(&rx.ecb);
    if ((flags & serlink::ecb_flag::kDone) == 0) {
      // An overflowed buffer refuses every further telegram until registered again.
      if (flags & serlink::ecb_flag::kOverflow) {
        link.Receive(nullptr);
        rx.Arm(link);
      }
      // Wakes on the link's next event; now and then to look at stop and reset.
      link.WaitForEvent(seen, 50);
      continue;
    }
    const size_t count = link.Count(&rx.ecb);
    std::vector<uint8_t> reply;
    bool exit_now = false;
    {
      std::lock_guard lock(model_mu_);
      reply = program_.Handle(std::span<const uint8_t>(rx.buffer.data(), count));
      exit_now = program_.ExitRequested();
    }
    current ^= 1;
    slots[current].Arm(link);
    const int64_t n = ++answered;
    if (options_.answer_limit >= 0 && n > options_.answer_limit) {
      end = End::kDead;
      break;
    }
    if (options_.reply_delay_ms > 0 && stop.Wait(options_.reply_delay_ms)) break;
    serlink::Ecb tx{};
    tx.buffer = reply.data();
    tx.length = static_cast<uint16_t>(reply.size());
    tx.block_size = static_cast<uint16_t>(kReceiveSize);
    link.Send(&tx);
    if (exit_now) {
      end = End::kExit;
      break;
    }
  }
  link.Shutdown();
  return end;
}

}  // namespace ksim
