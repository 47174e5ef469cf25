#pragma once
// The whole flash chain in one test process: the updater's binding to the
// real HLVDm (which loads HLVCmd and SERLNKX), the board simulator on a
// pseudo-terminal mapped to COM3, and the firmware images the tests flash.
#include <cstdint>
#include <filesystem>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chain_image.h"
#include "iface/records.h"
#include "sim/core/simulator.h"
#include "updater/binding/halvor_burnsuite.h"
#include "updater/flash/flash_sequence.h"
#include "updater/package/signing.h"

namespace chain {

// The process-wide binding, made once like the updater makes it.
const burnsuite::DmEntryPoints& Dm();
// Polls the running operation every 50 ms until it ends or `limit_ms` passed;
// returns the final raw code, or -1 on the time limit.
int32_t WaitForEnd(int limit_ms);

// A Kervo switched on with factory firmware 0.9.0 (serial 123456/D7), as a
// user brings it.
ksim::SimOptions RunningUnit(uint8_t battery = 87, const ksim::PowerCut& cut = {});

// A board on a pseudo-terminal plus a scratch copy of the module ini and the
// boot files, with COM3 mapped to the board.
class Bench {
 public:
  explicit Bench(ksim::SimOptions options, bool resident = false);
  ~Bench();
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  ksim::Simulator& sim() { return *sim_; }
  const std::filesystem::path& dir() const { return dir_; }
  flashseq::FlashJob Job(const std::filesystem::path& hex) const;
  // Both banks compared with what `image` must leave; empty when equal.
  std::string CompareFlash(const Image& image);

 private:
  std::unique_ptr<ksim::Simulator> sim_;
  std::filesystem::path dir_;
  std::string error_;
};

// Records what the sequence shows.
class Recorder : public flashseq::TextObserver {
 public:
  void MemoLine(const std::string& text) override { memo.push_back(text); }
  void Log(const std::string&, const std::string& message) override { log.push_back(message); }
  void Progress(int percent) override { progress.push_back(percent); }
  void ShowError(const std::string& text) override { errors.push_back(text); }

  std::vector<std::string> memo, log, errors;
  std::vector<int> progress;
};

std::filesystem::path ScratchDir(const std::string& name);

// The demo signing key's secret half, from the source tree.
std::optional<package::SecretKey> DemoSigningKey(std::string* error);

// Ends the test process with a message when a run outlives its limit, so a
// hang shows as a failure instead of a stuck suite.
class Watchdog {
 public:
  Watchdog(int limit_s, std::string what);
  ~Watchdog();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace chain
