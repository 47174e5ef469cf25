#include "sim/core/simulator.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>

#include "platform/ticks.h"
#include "sim/io/pty_port.h"

namespace ksim {

Simulator::Simulator(SimOptions options) : options_(std::move(options)) {}

Simulator::~Simulator() { Stop(); }

bool Simulator::Start(std::string* error) {
  auto board = LoadBoardConfig(options_.program_dir, options_.module_ini, error);
  if (!board) return false;
  board_ = std::move(*board);
  flash_ = std::make_unique<NorFlash>(board_.banks);
  loader_ = std::make_unique<BootstrapLoader>(board_, report_, options_.bootstrap);
  program_ = std::make_unique<FlashProgram>(*flash_, report_, options_.flash);
  station_ = std::make_unique<FlashStation>(*program_, mu_, options_.station);

  if (options_.device.empty()) {
    auto pty = PtyPort::Create(error);
    if (!pty) return false;
    device_path_ = pty->DevicePath();
    port_ = std::move(pty);
  } else {
    port_ = plat::CreateSerialPort();
    const plat::OpenResult r = port_->Open(options_.device);
    if (!r.ok()) {
      *error = r.message.empty() ? "cannot open " + options_.device : r.message;
      return false;
    }
    const uint32_t baud = options_.pace_baud != 0 ? options_.pace_baud : options_.station.baud;
    if (!port_->Configure(baud)) {
      *error = "cannot set " + std::to_string(baud) + " baud on " + options_.device;
      return false;
    }
    device_path_ = r.device.empty() ? options_.device : r.device;
  }
  // A real line paces itself; a pseudo-terminal only when asked to.
  const uint32_t pace = options_.device.empty() ? options_.pace_baud : 0;
  plat::SerialPort* board_side = port_.get();
  if (options_.frame_ms != 0) {
    framed_ = std::make_unique<FramedPort>(*port_, options_.frame_ms);
    board_side = framed_.get();
  }
  line_ = std::make_unique<LinePort>(*board_side, pace, options_.line, line_counters_);
  thread_ = std::thread(&Simulator::Serve, this);
  return true;
}

void Simulator::Stop() {
  stop_.Set();
  if (thread_.joinable()) thread_.join();
  if (port_) port_->Close();
}

void Simulator::ResetBoard() {
  reset_.Set();
  if (line_) line_->RequestReset();
}

void Simulator::Serve() {
  while (!stop_.IsSet()) {
    switch (phase_.load()) {
      case Phase::kBootstrap: ServeBootstrap(); break;
      case Phase::kDead: ServeDead(); break;
      case Phase::kAbsent: ServeAbsent(); break;
      case Phase::kFlashProgram: {
        line_->TakeReset();  // a reset asked for before the program ran is done
        line_->SetLinkActive(true);
        const FlashStation::End end = station_->Run(*line_, stop_, answered_);
        line_->SetLinkActive(false);
        line_->HoldInput(false);
        std::lock_guard lock(mu_);
        if (end == FlashStation::End::kReset) {
          loader_->Reset();
          phase_ = Phase::kBootstrap;
        } else if (end == FlashStation::End::kExit) {
          loader_->Reset();
          phase_ = Phase::kBootstrap;
          if (options_.series.devices > 0) TakeBoardOff();
          ++exits_served_;
          exits_cv_.notify_all();
        } else if (end == FlashStation::End::kDead || end == FlashStation::End::kLinkFailed) {
          phase_ = Phase::kDead;
        }
        break;
      }
    }
  }
}

void Simulator::ServeBootstrap() {
  uint8_t buf[64];
  std::vector<uint8_t> out;
  while (!stop_.IsSet()) {
    if (reset_.Wait(0)) {
      std::lock_guard lock(mu_);
      loader_->Reset();
    }
    int wait_ms;
    {
      std::lock_guard lock(mu_);
      wait_ms = loader_->IdleDeadline(plat::GetTickCount());
    }
    const plat::WaitResult w = line_->WaitReadable(wait_ms < 0 ? 500 : wait_ms, &stop_);
    if (w == plat::WaitResult::Stopped) return;
    if (w == plat::WaitResult::Error) {
      stop_.Wait(50);  // the line hung up; look again shortly
      continue;
    }
    out.clear();
    bool started = false;
    {
      std::lock_guard lock(mu_);
      const uint32_t now = plat::GetTickCount();
      if (w == plat::WaitResult::Readable) {
        const int n = line_->Read(buf, sizeof buf, 0);
        for (int i = 0; i < n && !started; ++i) {
          loader_->Feed(buf[i], now, &out);
          started = loader_->FlashProgramStarted();
        }
      } else {
        loader_->Idle(now, &out);
      }
      if (started) program_->Restart();
    }
    // The flash program runs before its start is acknowledged, so whoever has
    // read the acknowledgement sees the new phase.
    if (started) phase_ = Phase::kFlashProgram;
    if (!out.empty()) {
      if (options_.bootstrap.reply_delay_ms > 0 && stop_.Wait(options_.bootstrap.reply_delay_ms)) return;
      line_->Write(out.data(), out.size());
    }
    if (started) return;
  }
}

void Simulator::ServeDead() {
  uint8_t buf[64];
  while (!stop_.IsSet()) {
    if (reset_.Wait(0)) {
      std::lock_guard lock(mu_);
      loader_->Reset();
      phase_ = Phase::kBootstrap;
      return;
    }
    const plat::WaitResult w = line_->WaitReadable(200, &stop_);
    if (w == plat::WaitResult::Stopped) return;
    if (w == plat::WaitResult::Readable) line_->Read(buf, sizeof buf, 0);
    if (w == plat::WaitResult::Error) stop_.Wait(50);
  }
}

void Simulator::TakeBoardOff() {
  std::vector<std::vector<uint8_t>> banks;
  for (size_t b = 0; b < flash_->Banks().size(); ++b) banks.push_back(flash_->Contents(b));
  done_boards_.push_back(std::move(banks));
  next_board_at_ = plat::GetTickCount() + static_cast<uint32_t>(options_.series.swap_ms);
  phase_ = Phase::kAbsent;
}

// An empty fixture: what the host sends goes nowhere. The next board of the
// series comes with its flash erased, its ROM loader waiting.
void Simulator::ServeAbsent() {
  uint8_t buf[64];
  while (!stop_.IsSet()) {
    bool last;
    int left;
    {
      std::lock_guard lock(mu_);
      last = done_boards_.size() >= static_cast<size_t>(options_.series.devices);
      left = static_cast<int>(next_board_at_ - plat::GetTickCount());
    }
    if (!last && left <= 0) {
      while (line_->Read(buf, sizeof buf, 0) > 0) {
      }
      std::lock_guard lock(mu_);
      for (const NorFlash::SectorRef& s : flash_->AllSectors()) flash_->Erase(s);
      loader_->Reset();
      phase_ = Phase::kBootstrap;
      return;
    }
    const plat::WaitResult w = line_->WaitReadable(last ? 500 : std::max(left, 1), &stop_);
    if (w == plat::WaitResult::Stopped) return;
    if (w == plat::WaitResult::Readable) line_->Read(buf, sizeof buf, 0);
    if (w == plat::WaitResult::Error) stop_.Wait(50);
  }
}

size_t Simulator::BoardsDone() const {
  std::lock_guard lock(mu_);
  return done_boards_.size();
}

std::vector<uint8_t> Simulator::DoneBoardBank(size_t board, size_t bank) const {
  std::lock_guard lock(mu_);
  if (board >= done_boards_.size() || bank >= done_boards_[board].size()) return {};
  return done_boards_[board][bank];
}

bool Simulator::WaitForExits(uint64_t count, int timeout_ms) {
  std::unique_lock lock(mu_);
  return exits_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return exits_served_ >= count; });
}

std::vector<uint8_t> Simulator::BankContents(size_t bank) const {
  std::lock_guard lock(mu_);
  if (!flash_ || bank >= flash_->Banks().size()) return {};
  return flash_->Contents(bank);
}

Report Simulator::Snapshot() const {
  Report r;
  {
    std::lock_guard lock(mu_);
    r = report_;
  }
  r.naks_sent = line_counters_.naks_sent;
  r.naks_received = line_counters_.naks_received;
  r.faults_injected += line_counters_.faults;
  r.zero_drops_spoilt = line_counters_.zero_drops_spoilt;
  r.host_telegrams = line_counters_.host_telegrams;
  return r;
}

bool Simulator::WriteResults(const std::string& dir, std::string* error) const {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  for (size_t b = 0; b < board_.banks.size(); ++b) {
    const std::vector<uint8_t> bytes = BankContents(b);
    std::ofstream out(dir + "/bank" + std::to_string(b) + ".bin", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      *error = "cannot write the flash contents into " + dir;
      return false;
    }
  }
  std::ofstream sum(dir + "/summary.txt", std::ios::trunc);
  sum << Snapshot().Summary();
  if (!sum) {
    *error = "cannot write " + dir + "/summary.txt";
    return false;
  }
  return true;
}

}  // namespace ksim
