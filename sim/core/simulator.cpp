/*
 * Builds a simulated board with its flash, loaders and chain of ports, and serves it from one
 * thread. Serve runs the handler for the current phase; a handler returns when the phase changes,
 * a control is pending or the simulator stops. The power and programming-mode calls of other
 * threads do not change the phase themselves: they post a control, which Serve's thread applies
 * between two handlers. mu_ guards the model and the phase changes, control_mu_ the posted
 * control. Start must succeed before the power calls or Normal() are used.
 */
#include "sim/core/simulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <fstream>

#include "platform/ticks.h"
#include "sim/model/flash_file.h"
#include "sim/io/pty_port.h"
#include "sim/normal/normal_device.h"

namespace ksim {

namespace {

// What a unit from the factory carries: a little code and one parameter page,
// with its version record.
std::vector<DataSegment> FactoryFirmware(const FirmwareVersion& v) {
  std::vector<DataSegment> image{{0x000000, std::vector<uint8_t>(0x1000)}, {0xC00000, std::vector<uint8_t>(0x80)}};
  uint8_t x = 0x5A;
  // The pattern is fixed, so every run gets the same image: from 0x5A the first byte is 0xFD, the
  // second 0x2C. x carries on from the first segment into the second.
  for (DataSegment& s : image)
    for (uint8_t& b : s.bytes) b = x = static_cast<uint8_t>(x * 5 + 0x3B);
  std::string error;
  // If the version record cannot be added the image is empty, and the callers then program
  // nothing.
  return WithVersionRecord(std::move(image), v, &error).value_or(std::vector<DataSegment>{});
}

// The system-information block's fields the unit sets.
constexpr size_t kSerialAt = 0, kVersionAt = 4, kMemoryAt = 11, kBatteryAt = 17, kNameAt = 18, kNameSize = 20;

}  // namespace

Simulator::Simulator(SimOptions options) : options_(std::move(options)) {}

Simulator::~Simulator() { Stop(); }

// On failure *error is filled and no thread runs. The order matters: the flash needs the board's
// banks, Boot needs the flash and the cut port, and the thread needs all of them.
bool Simulator::Start(std::string* error) {
  auto board = LoadBoardConfig(options_.program_dir, options_.module_ini, error);
  if (!board) return false;
  board_ = std::move(*board);
  flash_ = std::make_unique<NorFlash>(board_.banks);
  loader_ = std::make_unique<BootstrapLoader>(board_, report_, options_.bootstrap);
  program_ = std::make_unique<FlashProgram>(*flash_, report_, options_.flash);
  station_ = std::make_unique<FlashStation>(*program_, mu_, options_.station);
  normal_ = std::make_unique<sim_normal::NormalDevice>();
  const DeviceOptions& unit = options_.device_unit;
  SetSerial(unit.serial);
  normal_->SetSystemInfoByte(kBatteryAt, unit.battery);
  // Low byte first: 2048 KB is 0x0800, stored as 00 08.
  normal_->SetSystemInfoByte(kMemoryAt, static_cast<uint8_t>(unit.memory_kb));
  normal_->SetSystemInfoByte(kMemoryAt + 1, static_cast<uint8_t>(unit.memory_kb >> 8));
  // The field is always written in full: a shorter name is padded with zeros, a longer one loses
  // what follows its 20th character.
  for (size_t i = 0; i < kNameSize; ++i)
    normal_->SetSystemInfoByte(kNameAt + i, i < unit.name.size() ? static_cast<uint8_t>(unit.name[i]) : 0);
  if (unit.factory_firmware) {
    for (const DataSegment& seg : FactoryFirmware(*unit.factory_firmware))
      if (flash_->Program(seg.address, seg.bytes) != ProgramOutcome::kOk) {
        *error = "the factory firmware does not fit the board's flash";
        return false;
      }
  }
  // Loaded after the factory firmware, so the kept flash wins over it. On failure the path is
  // cleared because Stop, which the destructor calls too, would otherwise save the flash over that
  // file.
  if (!options_.flash_file.empty() && LoadFlashFile(options_.flash_file, *flash_, error) == FlashFileLoad::kFailed) {
    options_.flash_file.clear();  // a file it could not use is left as it is
    return false;
  }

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
  // The ports are stacked from the outside in: device, optional framing, power cut, line. Each
  // holds on to the one below, and the members are declared in the same order, so they are
  // destroyed from the top down.
  plat::SerialPort* board_side = port_.get();
  if (options_.frame_ms != 0) {
    framed_ = std::make_unique<FramedPort>(*port_, options_.frame_ms);
    board_side = framed_.get();
  }
  // Runs on Serve's thread in the middle of a read, so it only counts and posts; the board is
  // switched off once the handler has returned.
  cut_port_ = std::make_unique<PowerCutPort>(*board_side, unit.cut, board_.banks, [this] {
    ++power_cuts_;
    Post(Control::kCut);
  });
  line_ = std::make_unique<LinePort>(*cut_port_, pace, options_.line, line_counters_);
  {
    std::lock_guard lock(mu_);
    // With the clip held Boot leads to the loader whatever the flash holds; a board that starts
    // switched on gets there only by way of a reset or the programming drill.
    clip_held_ = unit.start == DeviceOptions::Start::kProgramming;
    SetPhaseLocked(unit.start == DeviceOptions::Start::kOff ? Phase::kOff : Boot());
  }
  thread_ = std::thread(&Simulator::Serve, this);
  return true;
}

// The thread is joined before the port is closed, so Serve never works on a closed port. The
// checks let this run twice, or after a Start that failed.
void Simulator::Stop() {
  stop_.Set();
  if (thread_.joinable()) thread_.join();
  if (port_) port_->Close();
  std::lock_guard lock(mu_);
  KeepFlashLocked();
}

// A failed save is only printed: neither a power cut nor Stop has a way to report it.
void Simulator::KeepFlashLocked() {
  if (options_.flash_file.empty() || !flash_) return;
  std::string error;
  if (!SaveFlashFile(options_.flash_file, *flash_, &error)) std::fprintf(stderr, "kervo-sim: %s\n", error.c_str());
}

// Two signals, because the serving code looks at different ones: the bootstrap and idle loops poll
// reset_, the flash program's station the request on the line.
void Simulator::ResetBoard() {
  reset_.Set();
  if (line_) line_->RequestReset();
}

void Simulator::PowerOff() { WaitApplied(Post(Control::kOff)); }
void Simulator::SwitchOn() { WaitApplied(Post(Control::kOn)); }
void Simulator::EnterProgrammingMode() { WaitApplied(Post(Control::kProgramming)); }

// One turn may cover several posts: if tickets 4 and 5 are posted before Serve looks, applied_
// goes straight to 5 and both callers are released, though only the later control was applied.
void Simulator::WaitApplied(uint64_t ticket) {
  std::unique_lock lock(control_mu_);
  // Serve applies a control within its next turn; only a stopped board never does.
  control_cv_.wait_for(lock, std::chrono::seconds(5), [&] { return applied_ >= ticket || stop_.IsSet(); });
}

// Changes nothing at once; Boot looks at the clip at the next restart. Start sets it from the
// options, so call this afterwards.
void Simulator::HoldPaperClip(bool held) {
  std::lock_guard lock(mu_);
  clip_held_ = held;
}

// The power cut calls this from inside a read, which ServeBootstrap makes with mu_ held. Taking
// mu_ here would therefore deadlock.
uint64_t Simulator::Post(Control c) {
  uint64_t ticket;
  {
    std::lock_guard lock(control_mu_);
    // A cut is not undone by a later request in the same moment.
    if (control_ != Control::kCut) control_ = c;
    ticket = ++posted_;
  }
  control_pending_ = true;
  // Ends the flash program's station, which looks at resets only.
  if (line_) line_->RequestReset();
  return ticket;
}

void Simulator::ApplyControl() {
  Control c;
  uint64_t ticket;
  {
    std::lock_guard lock(control_mu_);
    c = control_;
    ticket = posted_;
    control_ = Control::kNone;
    control_pending_ = false;
  }
  // Post raises the pending flag after releasing the lock, so a control may already have been
  // applied when the flag goes up. The extra turn then finds nothing to do.
  if (c == Control::kNone) return;
  // Post's request on the line was only meant to end the station. Left standing, it or an earlier
  // reset pulse could act as a reset after the control.
  line_->TakeReset();
  reset_.Reset();
  Apply(c);
  // Set after Apply, so a caller that returns from its wait finds the new phase in place.
  // control_mu_ is not held during Apply, which takes mu_.
  std::lock_guard lock(control_mu_);
  applied_ = ticket;
  control_cv_.notify_all();
}

void Simulator::Apply(Control c) {
  std::lock_guard lock(mu_);
  switch (c) {
    case Control::kCut:
      if (options_.device_unit.cut.at == PowerCut::At::kErase) {
        // The erase had begun: its first sector is gone.
        const auto sectors = flash_->AllSectors();
        if (!sectors.empty()) flash_->Erase(sectors.front());
      }
      [[fallthrough]];
    case Control::kOff:
      SetPhaseLocked(Phase::kOff);
      KeepFlashLocked();  // what a unit unplugged now brings back
      break;
    case Control::kOn:
      if (phase_ == Phase::kOff) SetPhaseLocked(Boot());
      break;
    // Works from a powered board as well as from one that is off, and Restore revives a line that
    // a cut had silenced. clip_held_ is left alone, so with the clip out the next restart boots
    // the firmware.
    case Control::kProgramming:
      loader_->Reset();
      cut_port_->Restore();
      SetPhaseLocked(Phase::kBootstrap);
      break;
    case Control::kNone:
      break;
  }
}

// Only prepares the board and returns the phase; the caller sets it. The version bytes are taken
// from the flash at each boot, so after an update normal mode states the firmware just programmed.
Simulator::Phase Simulator::Boot() {
  cut_port_->Restore();
  if (clip_held_) {
    loader_->Reset();
    return Phase::kBootstrap;
  }
  const auto version = FirmwareInFlashLocked();
  if (!version) return Phase::kNoFirmware;
  normal_->Restart();
  normal_->SetSystemInfoByte(kVersionAt, version->major);
  normal_->SetSystemInfoByte(kVersionAt + 1, version->minor);
  normal_->SetSystemInfoByte(kVersionAt + 2, version->patch);
  return Phase::kNormal;
}

// The one place where phase_ changes, so the cut port knows whether to count loader characters or
// parse telegrams, and waiters are woken.
void Simulator::SetPhaseLocked(Phase p) {
  phase_ = p;
  if (cut_port_) cut_port_->SetFlashProgram(p == Phase::kFlashProgram);
  phase_cv_.notify_all();
}

// Looks at the phase only when woken, so one that is left again quickly can be missed.
bool Simulator::WaitForPhase(Phase phase, int timeout_ms) {
  std::unique_lock lock(mu_);
  return phase_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return phase_ == phase; });
}

std::optional<FirmwareVersion> Simulator::FirmwareInFlash() const {
  std::lock_guard lock(mu_);
  return FirmwareInFlashLocked();
}

std::optional<FirmwareVersion> Simulator::FirmwareInFlashLocked() const {
  if (!flash_) return std::nullopt;
  const auto& banks = flash_->Banks();
  // The record is read by absolute address: with a bank starting at 0xC00000, address 0xC00010 is
  // its byte 0x10. An address outside the banks reads as false.
  return ReadFirmwareVersion([&](uint32_t address, uint8_t* value) {
    for (size_t b = 0; b < banks.size(); ++b)
      if (address >= banks[b].start && address <= banks[b].end) {
        *value = flash_->Contents(b)[address - banks[b].start];
        return true;
      }
    return false;
  });
}

// mu_ held: how long until a dwelling board of a series is taken off (-1: none is).
int Simulator::TakeOffInLocked() const {
  if (!taking_off_) return -1;
  // The signed difference survives the tick counter's wrap: due at 0x10 with the clock at
  // 0xFFFFFFF0 leaves 32 ms. An overdue board gives 0, which keeps -1 free for "none".
  return std::max(0, static_cast<int>(take_off_at_ - plat::GetTickCount()));
}

// True means the phase is now kAbsent, so the calling loop must return and let Serve choose the
// next handler.
bool Simulator::TakeOffIfDue() {
  std::lock_guard lock(mu_);
  if (TakeOffInLocked() != 0) return false;
  taking_off_ = false;
  TakeBoardOff();
  return true;
}

void Simulator::Serve() {
  while (!stop_.IsSet()) {
    ApplyControl();
    TakeOffIfDue();
    switch (phase_.load()) {
      case Phase::kBootstrap: ServeBootstrap(); break;
      case Phase::kDead: ServeIdle(false, true); break;
      case Phase::kNoFirmware: ServeIdle(false, true); break;
      case Phase::kOff: ServeIdle(false, false); break;
      case Phase::kNormal: ServeIdle(true, true); break;
      case Phase::kAbsent: ServeAbsent(); break;
      case Phase::kFlashProgram: {
        line_->TakeReset();  // a reset asked for before the program ran is done
        line_->SetLinkActive(true);
        const FlashStation::End end = station_->Run(*line_, stop_, answered_);
        line_->SetLinkActive(false);
        line_->HoldInput(false);
        // Taken only after Run has returned, so the accessors are not locked out for a whole
        // update.
        std::lock_guard lock(mu_);
        // A posted control also ends the station this way: the board passes through the loader's
        // phase, and ApplyControl settles the real one on the next turn.
        if (end == FlashStation::End::kReset) {
          loader_->Reset();
          SetPhaseLocked(Phase::kBootstrap);
        } else if (end == FlashStation::End::kExit) {
          // The exit restarts the board; in a series it is taken off, at once
          // or after it ran a while.
          if (options_.series.devices > 0 && options_.series.dwell_ms <= 0) {
            TakeBoardOff();
          } else {
            SetPhaseLocked(Boot());
            if (options_.series.devices > 0) {
              take_off_at_ = plat::GetTickCount() + static_cast<uint32_t>(options_.series.dwell_ms);
              taking_off_ = true;
            }
          }
          // Counted under the same lock and after the phase is set, so whoever WaitForExits
          // releases sees where the exit led.
          ++exits_served_;
          exits_cv_.notify_all();
        } else if (end == FlashStation::End::kDead || end == FlashStation::End::kLinkFailed) {
          SetPhaseLocked(Phase::kDead);
        }
        break;
      }
    }
  }
}

void Simulator::ServeBootstrap() {
  uint8_t buf[64];
  std::vector<uint8_t> out;
  while (!stop_.IsSet() && !ControlPending()) {
    if (TakeOffIfDue()) return;
    if (reset_.Wait(0)) {
      std::lock_guard lock(mu_);
      loader_->Reset();
    }
    int wait_ms;
    {
      std::lock_guard lock(mu_);
      wait_ms = loader_->IdleDeadline(plat::GetTickCount());
    }
    // Without a loader deadline the wait is cut into 500 ms turns, so controls and resets are
    // still noticed on a quiet line.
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
        // The zero timeout matters: mu_ is held here, and a read that waited would block every
        // accessor.
        const int n = line_->Read(buf, sizeof buf, 0);
        // Stops at the character that starts the flash program, since what follows is no longer
        // the loader's.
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
    if (started) {
      std::lock_guard lock(mu_);
      SetPhaseLocked(Phase::kFlashProgram);
    }
    if (!out.empty()) {
      // Waiting on stop_ lets Stop break off a long reply delay.
      if (options_.bootstrap.reply_delay_ms > 0 && stop_.Wait(options_.bootstrap.reply_delay_ms)) return;
      line_->Write(out.data(), out.size());
    }
    if (started) return;
  }
}

void Simulator::ServeIdle(bool answers, bool reset_wakes) {
  uint8_t buf[256];
  while (!stop_.IsSet() && !ControlPending()) {
    if (TakeOffIfDue()) return;
    if (reset_.Wait(0) && reset_wakes) {
      std::lock_guard lock(mu_);
      loader_->Reset();
      SetPhaseLocked(Phase::kBootstrap);
      return;
    }
    int wait_ms = 200;
    {
      std::lock_guard lock(mu_);
      // A dwelling board shortens the wait: with 80 ms left it is 80 instead of 200, so the board
      // is taken off on time.
      if (const int left = TakeOffInLocked(); left >= 0) wait_ms = std::min(wait_ms, left);
    }
    const plat::WaitResult w = line_->WaitReadable(wait_ms, &stop_);
    if (w == plat::WaitResult::Stopped) return;
    if (w == plat::WaitResult::Error) stop_.Wait(50);
    if (w != plat::WaitResult::Readable) continue;
    const int n = line_->Read(buf, sizeof buf, 0);
    // A silent board still reads, so old characters do not pile up for the phase that comes next.
    if (n <= 0 || !answers) continue;
    const std::vector<uint8_t> reply = normal_->Feed(buf, static_cast<size_t>(n));
    if (!reply.empty()) line_->Write(reply.data(), reply.size());
  }
}

void Simulator::SetSerial(uint32_t serial) {
  // Low byte first: 0x12345617 is stored as 17 56 34 12.
  for (size_t i = 0; i < 4; ++i) normal_->SetSystemInfoByte(kSerialAt + i, static_cast<uint8_t>(serial >> (8 * i)));
}

// mu_ held. The banks are copied now because ServeAbsent erases the same flash for the next board.
// The length of done_boards_ is also the number of the next board, counted from 0.
void Simulator::TakeBoardOff() {
  std::vector<std::vector<uint8_t>> banks;
  for (size_t b = 0; b < flash_->Banks().size(); ++b) banks.push_back(flash_->Contents(b));
  done_boards_.push_back(std::move(banks));
  next_board_at_ = plat::GetTickCount() + static_cast<uint32_t>(options_.series.swap_ms);
  SetPhaseLocked(Phase::kAbsent);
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
      // With three devices this turns true after the third is taken off, and the loop then only
      // drains the line until Stop.
      last = done_boards_.size() >= static_cast<size_t>(options_.series.devices);
      left = static_cast<int>(next_board_at_ - plat::GetTickCount());
    }
    if (!last && left <= 0) {
      // Drops what the host sent to the empty fixture, so the new board does not take it for its
      // own input.
      while (line_->Read(buf, sizeof buf, 0) > 0) {
      }
      std::lock_guard lock(mu_);
      for (const NorFlash::SectorRef& s : flash_->AllSectors()) flash_->Erase(s);
      const DeviceOptions& unit = options_.device_unit;
      // With serial 0x12345617 and a step of 0x100, the board after two finished ones states
      // 0x12345817.
      SetSerial(unit.serial + static_cast<uint32_t>(done_boards_.size()) * options_.series.serial_step);
      // A board that comes switched on runs its factory firmware until the
      // fixture puts it into its programming mode.
      if (unit.start == DeviceOptions::Start::kOn && unit.factory_firmware) {
        for (const DataSegment& seg : FactoryFirmware(*unit.factory_firmware))
          if (flash_->Program(seg.address, seg.bytes) != ProgramOutcome::kOk) break;
        // A held clip would make Boot choose the loader instead of the factory firmware.
        clip_held_ = false;
        SetPhaseLocked(Boot());
        return;
      }
      loader_->Reset();
      SetPhaseLocked(Phase::kBootstrap);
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

// Exits before the call count too: to wait for one more, pass the number already served plus one.
bool Simulator::WaitForExits(uint64_t count, int timeout_ms) {
  std::unique_lock lock(mu_);
  return exits_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return exits_served_ >= count; });
}

// Returns a copy made under the lock; empty for an unknown bank or before there is a flash.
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
  // Added, not assigned, because the report has a fault count of its own. r is a copy, so repeated
  // snapshots do not add up.
  r.faults_injected += line_counters_.faults;
  r.zero_drops_spoilt = line_counters_.zero_drops_spoilt;
  r.host_telegrams = line_counters_.host_telegrams;
  return r;
}

bool Simulator::WriteResults(const std::string& dir, std::string* error) const {
  std::error_code ec;
  // The result in ec is not looked at: if the directory is missing, opening the files fails and is
  // reported below.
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
