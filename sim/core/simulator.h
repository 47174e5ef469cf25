#pragma once
// kervo-sim in a process: the simulated board on a pseudo-terminal (or on a
// serial device), served by a thread of its own.
//
//   ksim::SimOptions o;
//   o.program_dir = FIRMLIFT_PROGRAM_DIR;       // Burnsuite.ini, flash libraries, Target/...
//   ksim::Simulator sim(o);
//   std::string err;
//   if (!sim.Start(&err)) FAIL() << err;
//   setenv("FIRMLIFT_COM_MAP", ("COM3=" + sim.DevicePath()).c_str(), 1);
//   ... run the host against COM3 ...
//   sim.Stop();                                  // also done by the destructor
//   EXPECT_EQ(sim.BankContents(0)[0x100], 0x42);
//   EXPECT_TRUE(sim.Snapshot().deviations.empty());
//
// The board is one Kervo: switched on with whole firmware in its flash it
// runs normal mode (sim/normal); put into its programming mode (paper clip
// in, ON, clip out) it runs the ROM bootstrap loader; the exit command
// restarts it, into normal mode with the firmware now in its flash (or the
// loader again while the paper clip stays in). Switched off it is silent and
// keeps its flash. By default it starts in its loader with the paper clip in
// for good, as a board on a bench wired for flashing.
// It cannot see modem lines on a pseudo-terminal: ResetBoard() plays the
// reset pulse, and a 0x00 between the flash program's telegrams followed by
// silence (or three such bytes) counts as a reset, after which the ROM loader
// answers it.
// All accessors are thread-safe and may be called while the host runs.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "sim/bootstrap/bootstrap_loader.h"
#include "sim/core/device_series.h"
#include "sim/flash/flash_program.h"
#include "sim/core/power_cut.h"
#include "sim/io/framed_port.h"
#include "sim/io/line_port.h"
#include "sim/model/board_config.h"
#include "sim/model/firmware_record.h"
#include "sim/model/nor_flash.h"
#include "sim/model/report.h"
#include "sim/station/flash_station.h"

namespace sim_normal {
class NormalDevice;
}

namespace ksim {

// The Kervo as a unit: how it is found at start, what identifies it.
struct DeviceOptions {
  enum class Start {
    kProgramming,  // on, in the ROM loader, with the paper clip in for good
    kOn,           // switched on: normal mode with whole firmware, else silent
    kOff,          // switched off
  };
  Start start = Start::kProgramming;
  uint32_t serial = 0x12345617;  // 123456/D7
  uint8_t battery = 87;          // percent
  // What it answers as in its system information: another name is another
  // device type; the memory size tells the memory variant.
  std::string name = "Kervo Sim";
  uint16_t memory_kb = 2048;
  // A placeholder firmware with this version in the flash at start.
  std::optional<FirmwareVersion> factory_firmware;
  PowerCut cut;
};

struct SimOptions {
  std::string program_dir;  // where Burnsuite.ini, the flash libraries and Target/ are
  std::string module_ini;   // default: program_dir/Target/KELBOARD/Mx/Modul.ini
  std::string device;       // serial device to serve; empty: create a pseudo-terminal
  uint32_t pace_baud = 0;   // 0: no pacing; else baud/10 characters per second both ways
  uint32_t frame_ms = 0;    // 0: none; else the board's characters leave in frames (a USB adapter's timer)
  LineFaults line;          // seeded character faults, while the flash program runs
  StationOptions station;   // slow replies, answer limit
  BootstrapOptions bootstrap;
  FlashProgramOptions flash;
  DeviceOptions device_unit;
  SeriesOptions series;
  // Keeps the flash across restarts: read at the start when it exists (over
  // any factory firmware), written at every power cut and at the end.
  std::string flash_file;
};

class Simulator {
 public:
  explicit Simulator(SimOptions options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Loads the board files, opens the line and starts serving.
  bool Start(std::string* error);
  // Stops serving and closes the line; idempotent.
  void Stop();

  const std::string& DevicePath() const { return device_path_; }
  const BoardConfig& Board() const { return board_; }

  // kDead: the flash program stopped answering; kNoFirmware: switched on
  // without whole firmware; kOff: no power; kAbsent: a series' fixture
  // between two boards.
  enum class Phase { kBootstrap, kFlashProgram, kDead, kNormal, kNoFirmware, kOff, kAbsent };
  Phase CurrentPhase() const { return phase_; }
  // Waits until the board is in `phase`.
  bool WaitForPhase(Phase phase, int timeout_ms);
  // Plays a reset pulse: the board goes back to its power-on state.
  void ResetBoard();

  // The user's hands: the power (a cut keeps the flash), the ON button and
  // the paper clip. EnterProgrammingMode is the whole drill: off, clip in,
  // ON, clip out; the board runs its ROM loader and boots its firmware at the
  // next restart.
  void PowerOff();
  void SwitchOn();
  void EnterProgrammingMode();
  void HoldPaperClip(bool held);
  // The version of the whole firmware in the flash, if any.
  std::optional<FirmwareVersion> FirmwareInFlash() const;
  // The normal-mode personality (what it received, its faults).
  sim_normal::NormalDevice& Normal() { return *normal_; }
  // Counts the power cuts at the cut point (DeviceOptions::cut).
  uint64_t PowerCuts() const { return power_cuts_; }
  // Waits until the board came back from its flash program after the host's
  // exit command `count` times in all.
  bool WaitForExits(uint64_t count, int timeout_ms);

  std::vector<uint8_t> BankContents(size_t bank) const;
  // A series: the boards taken off so far, and a bank of one of them as it
  // left the fixture.
  size_t BoardsDone() const;
  std::vector<uint8_t> DoneBoardBank(size_t board, size_t bank) const;
  Report Snapshot() const;  // counters, with the line's retries merged in
  int ExitStatus() const { return Snapshot().deviations.empty() ? 0 : 1; }
  // bank<N>.bin per bank and summary.txt.
  bool WriteResults(const std::string& dir, std::string* error) const;

 private:
  enum class Control { kNone, kOff, kOn, kProgramming, kCut };
  void Serve();
  void ServeBootstrap();
  void ServeAbsent();
  // After an exit: the board leaves the fixture (in a series).
  void TakeBoardOff();
  // A board that dwells after its exit: ms until it is taken off (-1: none; mu_ held), and
  // taking it off once that time came.
  int TakeOffInLocked() const;
  bool TakeOffIfDue();
  // The serial number the board states in normal mode.
  void SetSerial(uint32_t serial);
  // Normal mode when `answers`, else silent (reads and drops what arrives);
  // a reset pulse wakes the loader when `reset_wakes`.
  void ServeIdle(bool answers, bool reset_wakes);
  uint64_t Post(Control c);  // the control's ticket
  void WaitApplied(uint64_t ticket);
  void ApplyControl();       // Serve's thread
  void Apply(Control c);
  Phase Boot();              // mu_ held: where a restart leads
  std::optional<FirmwareVersion> FirmwareInFlashLocked() const;
  void SetPhaseLocked(Phase p);  // mu_ held
  void KeepFlashLocked();        // mu_ held: into the flash file, if any
  bool ControlPending() const { return control_pending_.load(); }

  SimOptions options_;
  BoardConfig board_;
  std::unique_ptr<plat::SerialPort> port_;
  std::unique_ptr<FramedPort> framed_;
  std::unique_ptr<PowerCutPort> cut_port_;
  std::unique_ptr<LinePort> line_;
  LineCounters line_counters_;
  std::string device_path_;

  mutable std::mutex mu_;  // model: flash, report, loaders
  std::condition_variable exits_cv_;
  std::unique_ptr<NorFlash> flash_;
  Report report_;
  uint64_t exits_served_ = 0;  // exit commands after which the board is back in its loader
  std::vector<std::vector<std::vector<uint8_t>>> done_boards_;  // a series' boards, their banks
  uint32_t next_board_at_ = 0;  // tick at which the next board of a series is put on
  uint32_t take_off_at_ = 0;    // tick at which a board that restarted after its exit is taken off
  bool taking_off_ = false;     // a board of a series dwells after its exit
  std::unique_ptr<BootstrapLoader> loader_;
  std::unique_ptr<FlashProgram> program_;
  std::unique_ptr<FlashStation> station_;
  std::unique_ptr<sim_normal::NormalDevice> normal_;
  bool clip_held_ = false;  // mu_

  std::mutex control_mu_;
  std::condition_variable control_cv_;
  Control control_ = Control::kNone;  // control_mu_
  uint64_t posted_ = 0, applied_ = 0;  // control_mu_
  std::atomic<bool> control_pending_{false};
  std::atomic<uint64_t> power_cuts_{0};
  std::condition_variable phase_cv_;  // with mu_

  plat::Event stop_{true, false};
  plat::Event reset_{false, false};
  std::atomic<Phase> phase_{Phase::kBootstrap};
  std::atomic<int64_t> answered_{0};
  std::thread thread_;
};

}  // namespace ksim
