/*
 * Sets up what a flash test needs around the sequence: the loaded download manager, a scratch
 * folder with its own module ini, and a running board simulator reached as COM3. A Bench prepares
 * the ini first, then starts the simulator and publishes its device path through the environment,
 * so a job made from it finds the board. Afterwards the simulator's banks are compared with the
 * image, and a watchdog thread bounds the time a run may take.
 */
#include "chain_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/profile.h"
#include "platform/ticks.h"

namespace chain {

namespace fs = std::filesystem;
namespace {
const std::string kProgramDir = FIRMLIFT_PROGRAM_DIR;
}  // namespace

// Loading is tried once per process, even if it fails, and the result is dropped here; a caller
// can check an entry point such as DmLogin for null.
const burnsuite::DmEntryPoints& Dm() {
  static const bool loaded = burnsuite::LoadDmLibrary(kProgramDir);
  (void)loaded;
  return burnsuite::Dm();
}

// Status 192 keeps the loop waiting and any other code is returned as it is. The limit is checked
// between sleeps, so the wait can overrun it slightly.
int32_t WaitForEnd(int limit_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  int32_t code = Dm().DmGetCurrentThreadStatus();
  while (code == 192) {
    if (std::chrono::steady_clock::now() > until) return -1;
    plat::Sleep(50);
    code = Dm().DmGetCurrentThreadStatus();
  }
  return code;
}

// The process id keeps parallel test processes apart, but a second call with the same name in one
// process empties the first folder.
fs::path ScratchDir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("flash_chain_" + name + "_" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  return dir;
}

std::optional<package::SecretKey> DemoSigningKey(std::string* error) {
  std::ifstream key_in(std::string(FIRMLIFT_SOURCE_DIR) + "/board/demo-signing-key/demo.key");
  std::string key_text(4096, '\0');
  key_in.read(key_text.data(), static_cast<std::streamsize>(key_text.size()));
  key_text.resize(static_cast<size_t>(key_in.gcount()));
  return package::ParseSecretKey(key_text, error);
}

ksim::SimOptions RunningUnit(uint8_t battery, const ksim::PowerCut& cut) {
  ksim::SimOptions o;
  o.device_unit.start = ksim::DeviceOptions::Start::kOn;
  o.device_unit.factory_firmware = ksim::FirmwareVersion{0, 9, 0};
  o.device_unit.battery = battery;
  o.device_unit.cut = cut;
  return o;
}

Bench::Bench(ksim::SimOptions options, bool resident) {
  options.program_dir = kProgramDir;
  options.bootstrap.resident = resident;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "_" + info->name() : "chain";
  // Parameterized tests have slashes in their names; as underscores they give one flat folder,
  // which the destructor removes whole.
  for (char& c : name)
    if (c == '/') c = '_';
  dir_ = ScratchDir(name);
  const fs::path board = fs::path(kProgramDir) / "Target/KELBOARD/Mx";
  for (const char* file : {"Modul.ini", "BootMx.obj", "FlashMx.obj"})
    fs::copy_file(board / file, dir_ / file, fs::copy_options::overwrite_existing);
  const std::string ini = (dir_ / "Modul.ini").string();
  // The flash sequence writes the port itself; steps driven one by one need it too.
  plat::WriteProfileString(ini, "RS232", "COM", "COM3");
  if (resident) {
    plat::WriteProfileString(ini, "Boot", "Download", "0");
    plat::WriteProfileString(ini, "RS232", "AutoBoot", "0");
  }
  sim_ = std::make_unique<ksim::Simulator>(options);
  if (!sim_->Start(&error_)) {
    // ok() looks only at the error text, so a failed start must never leave it empty.
    if (error_.empty()) error_ = "the simulator did not start";
    return;
  }
  // Set only now because the device path comes from the started simulator. It holds for the whole
  // process until the next Bench replaces it.
  setenv("FIRMLIFT_COM_MAP", ("COM3=" + sim_->DevicePath()).c_str(), 1);
}

Bench::~Bench() {
  if (sim_) sim_->Stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

flashseq::FlashJob Bench::Job(const fs::path& hex) const {
  flashseq::FlashJob job;
  job.module_ini = (dir_ / "Modul.ini").string();
  job.port = plat::PortName::Com(3);
  job.hex_path = hex.string();
  return job;
}

std::string Bench::CompareFlash(const Image& image) {
  const auto& banks = sim_->Board().banks;
  for (size_t b = 0; b < banks.size(); ++b) {
    const std::string diff = FirstDifference(sim_->BankContents(b), ExpectedBank(banks[b], image));
    if (!diff.empty()) return "bank " + std::to_string(b) + ": " + diff;
  }
  return {};
}

Watchdog::Watchdog(int limit_s, std::string what)
    : thread_([this, limit_s, what = std::move(what)] {
        std::unique_lock lock(mu_);
        // The predicate also covers a run that finished before this thread began to wait.
        if (cv_.wait_for(lock, std::chrono::seconds(limit_s), [this] { return done_; })) return;
        std::fprintf(stderr, "watchdog: %s still running after %d s\n", what.c_str(), limit_s);
        std::fflush(stderr);
        std::_Exit(3);
      }) {}

Watchdog::~Watchdog() {
  {
    // Setting the flag under the lock keeps the wake-up from falling between the thread's check
    // and its wait.
    std::lock_guard lock(mu_);
    done_ = true;
  }
  cv_.notify_all();
  thread_.join();
}


}  // namespace chain
