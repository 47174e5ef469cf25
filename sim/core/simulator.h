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
// The board starts in its ROM bootstrap loader (or with its boot loader
// resident) and returns there after the exit command. It cannot see modem
// lines on a pseudo-terminal: ResetBoard() plays the reset pulse, and a
// 0x00 between the flash program's telegrams followed by silence (or three
// such bytes) counts as a reset, after which the ROM loader answers it.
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
#include "sim/io/framed_port.h"
#include "sim/io/line_port.h"
#include "sim/model/board_config.h"
#include "sim/model/nor_flash.h"
#include "sim/model/report.h"
#include "sim/station/flash_station.h"

namespace ksim {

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
  SeriesOptions series;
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

  enum class Phase { kBootstrap, kFlashProgram, kDead, kAbsent };
  Phase CurrentPhase() const { return phase_; }
  // Plays a reset pulse: the board goes back to its power-on state.
  void ResetBoard();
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
  void Serve();
  void ServeBootstrap();
  void ServeDead();
  void ServeAbsent();
  // After an exit: the board leaves the fixture (in a series).
  void TakeBoardOff();

  SimOptions options_;
  BoardConfig board_;
  std::unique_ptr<plat::SerialPort> port_;
  std::unique_ptr<FramedPort> framed_;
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
  std::unique_ptr<BootstrapLoader> loader_;
  std::unique_ptr<FlashProgram> program_;
  std::unique_ptr<FlashStation> station_;

  plat::Event stop_{true, false};
  plat::Event reset_{false, false};
  std::atomic<Phase> phase_{Phase::kBootstrap};
  std::atomic<int64_t> answered_{0};
  std::thread thread_;
};

}  // namespace ksim
