// HLVCmd.so with the real serial link driver against the board simulator on
// a pseudo-terminal: logins through both paths and every command once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cmd_test_support.h"
#include "iface/cmm_api.h"
#include "iface/return_codes.h"
#include "platform/library.h"
#include "platform/profile.h"
#include "platform/temp_dir.h"
#include "sim/core/simulator.h"

namespace {

namespace fs = std::filesystem;
const std::string kProgramDir = FIRMLIFT_PROGRAM_DIR;

// The eighteen exports, bound by name as the download manager binds them.
struct Cmm {
  // Declared first because members are initialised in declaration order and each Get below passes
  // lib to GetExport. Moved further down, the pointers would be looked up through an uninitialised
  // handle.
  plat::LibHandle lib = plat::LoadLibraryFile(kProgramDir + "/HLVCmd.so");
  template <typename Fn>
  Fn Get(const char* name) {
    // The cast carries no check, so the export name and Fn must belong together. A wrong pair
    // compiles and only goes wrong when the pointer is called.
    return reinterpret_cast<Fn>(plat::GetExport(lib, name));
  }
  CmmLoginFn login = Get<CmmLoginFn>("CmmLogin");
  CmmExitBurnsuiteFn exit_burnsuite = Get<CmmExitBurnsuiteFn>("CmmExitBurnsuite");
  CmmFindFlashLibFn find_lib = Get<CmmFindFlashLibFn>("CmmFindFlashLib");
  CmmSelectFlashLibFn select_lib = Get<CmmSelectFlashLibFn>("CmmSelectFlashLib");
  CmmSetFlashBaseAddressFn set_base = Get<CmmSetFlashBaseAddressFn>("CmmSetFlashBaseAddress");
  CmmEnableProtectedAreasFn enable_protected = Get<CmmEnableProtectedAreasFn>("CmmEnableProtectedAreas");
  CmmEraseChipFn erase_chip = Get<CmmEraseChipFn>("CmmEraseChip");
  CmmEraseSectorsFn erase_sectors = Get<CmmEraseSectorsFn>("CmmEraseSectors");
  CmmEraseBlocksFn erase_blocks = Get<CmmEraseBlocksFn>("CmmEraseBlocks");
  CmmGetSectorStatusFn sector_status = Get<CmmGetSectorStatusFn>("CmmGetSectorStatus");
  CmmProgFlashFn prog = Get<CmmProgFlashFn>("CmmProgFlash");
  CmmReadFlashFn read = Get<CmmReadFlashFn>("CmmReadFlash");
  CmmSendPasswordFn password = Get<CmmSendPasswordFn>("CmmSendPassword");
  CmmCheckOldBurnsuiteFn check_old = Get<CmmCheckOldBurnsuiteFn>("CmmCheckOldBurnsuite");
  CmmGetCurrentThreadStatusFn status = Get<CmmGetCurrentThreadStatusFn>("CmmGetCurrentThreadStatus");
  CmmGetProgressFn progress = Get<CmmGetProgressFn>("CmmGetProgress");
  CmmStopCurrentThreadFn stop = Get<CmmStopCurrentThreadFn>("CmmStopCurrentThread");
  CmmFreeMemoryFn free_memory = Get<CmmFreeMemoryFn>("CmmFreeMemory");
  ~Cmm() { plat::FreeLibraryFile(lib); }

  // Polls like the caller does, every 50 ms, until the operation ended.
  int32_t Wait() const {
    // The limit keeps a hung operation from hanging the test run. On timeout the result is still
    // kThreadRunning, which fails the callers' comparison with 0.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (status() == rc::kThreadRunning && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return status();
  }
};

class SimLogin : public ::testing::Test {
 protected:
  void StartBoard(bool resident, const ksim::LineFaults& line = {}) {
    ksim::SimOptions options;
    options.program_dir = kProgramDir;
    options.bootstrap.resident = resident;
    options.line = line;
    sim = std::make_unique<ksim::Simulator>(options);
    std::string error;
    ASSERT_TRUE(sim->Start(&error)) << error;
    // The pseudo-terminal's path is known only once the simulator has started, and the mapping
    // must be in place before a login opens the COM3 named in the ini below.
    setenv("FIRMLIFT_COM_MAP", ("COM3=" + sim->DevicePath()).c_str(), 1);

    const fs::path board = fs::path(kProgramDir) / "Target/KELBOARD/Mx";
    // The tests work on copies because the profile writes below change Modul.ini, and the
    // installed board directory must stay as it is for the next test.
    for (const char* file : {"Modul.ini", "BootMx.obj", "FlashMx.obj"})
      fs::copy_file(board / file, dir / file, fs::copy_options::overwrite_existing);
    ini = (dir / "Modul.ini").string();
    plat::WriteProfileString(ini, "RS232", "COM", "COM3");
    if (resident) {
      plat::WriteProfileString(ini, "Boot", "Download", "0");
      plat::WriteProfileString(ini, "RS232", "AutoBoot", "0");
    }
  }
  // Logs in by the download path and selects the first bank's flash library.
  void LogInAndSelect() {
    // A 0 from login only says that the operation was started; its outcome comes from Wait. The
    // ASSERT macros leave just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // as well.
    LoginInfo info{};
    ASSERT_EQ(cmm.login(ini.c_str(), &info, nullptr), 0);
    ASSERT_EQ(cmm.Wait(), 0);
    FlashLibRequest request{0, 0x000000};
    FlashLibInfo ids{};
    ASSERT_EQ(cmm.find_lib(&request, &ids), 0);
    FlashLibSelection selection{ids.id[0], ids.id[3]};
    ASSERT_EQ(cmm.select_lib(&selection), 0);
  }
  // Sends a password and reads `length` bytes; empty when the read failed.
  std::vector<uint8_t> ReadBack(uint32_t address, uint32_t length) {
    std::vector<uint8_t> secret{'k', 'e', 'r', 'v', 'o'};
    // The record points into `secret` instead of holding the bytes, so the vector has to live
    // until the call is over.
    PasswordRecord password{static_cast<uint32_t>(secret.size()), secret.data()};
    EXPECT_EQ(cmm.password(&password), 0);
    ReadRequest request{address, length};
    std::vector<uint8_t> out(length);
    ReadBuffer buffer{0, out.data()};
    // Both halves are needed: read reports whether the operation started, Wait how it ended. The
    // count and the bytes are looked at only afterwards, because they are filled in while the
    // operation runs.
    if (cmm.read(&request, &buffer, nullptr) != 0 || cmm.Wait() != 0) return {};
    EXPECT_EQ(cmdtest::V(buffer.count), length);
    return out;
  }
  void TearDown() override {
    // sim is still null when a test ends before StartBoard. The board is stopped first so that the
    // deviations are final, and front() is evaluated only when the expectation fails, which means
    // the list has an entry.
    if (sim) {
      sim->Stop();
      EXPECT_TRUE(sim->Snapshot().deviations.empty()) << sim->Snapshot().deviations.front();
    }
  }

  // Members are destroyed in reverse order, so the simulator goes before the library is unloaded.
  // For the same reason of order, `dir` has to follow `scratch`, whose path it copies.
  Cmm cmm;
  std::unique_ptr<ksim::Simulator> sim;
  plat::testing::TempDir scratch{plat::testing::CurrentTestTag()};
  const fs::path dir = scratch.path();
  std::string ini;
};

TEST_F(SimLogin, DownloadPathThenEveryCommandOnce) {
  // Checks the handle and two of the exports before a board is started, so a library that did not
  // load ends the test here instead of in a call through null.
  ASSERT_TRUE(cmm.lib && cmm.login && cmm.free_memory);
  StartBoard(false);
  ASSERT_NO_FATAL_FAILURE(LogInAndSelect());
  EXPECT_EQ(cmm.progress(), 100);
  BaseAddressRecord base{0x000000, 0x01};
  EXPECT_EQ(cmm.set_base(&base), 0);
  EXPECT_EQ(cmm.enable_protected(0), 0);

  EraseResult erased{};
  EXPECT_EQ(cmm.erase_chip(&erased), 0);
  EXPECT_EQ(erased.count, 0);
  EraseRange sectors{0x000000, 0x00FFFF, 0};
  ASSERT_EQ(cmm.erase_sectors(&sectors, &erased, nullptr), 0);
  EXPECT_EQ(cmm.Wait(), 0);
  // The two ranges are inclusive and meet without a gap: 0x00FFFF + 1 = 0x010000. Together they
  // blank 0x20000 bytes, exactly the area the status request below covers.
  EraseRange blocks{0x010000, 0x01FFFF, 0};
  ASSERT_EQ(cmm.erase_blocks(&blocks, &erased, nullptr), 0);
  EXPECT_EQ(cmm.Wait(), 0);

  std::vector<uint8_t> data(16);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
  // prog moves the record's address past what it wrote: 0x100 + 16 = 0x110. There is no Wait, as
  // the call has finished when it returns.
  ProgChunk chunk{0x000100, 16, data.data()};
  EXPECT_EQ(cmm.prog(&chunk), 0);
  EXPECT_EQ(cmdtest::V(chunk.address), 0x110u);

  // A step of 0x10000 over 0x20000 bytes gives two entries. The first holds the 16 programmed
  // bytes and is not blank; the second was only erased.
  StatusRequest status_request{0x000000, 0x01FFFF, 0x10000};
  StatusResult statuses{};
  ASSERT_EQ(cmm.sector_status(&status_request, &statuses, nullptr), 0);
  EXPECT_EQ(cmm.Wait(), 0);
  ASSERT_EQ(cmdtest::V(statuses.count), 2);
  EXPECT_EQ(cmdtest::V(statuses.list[0].status), rc::kNotBlank);
  EXPECT_EQ(cmdtest::V(statuses.list[1].status), rc::kBlank);
  EXPECT_EQ(cmm.free_memory(statuses.list), 0);
  // The pointer was released just above, so a second release must be refused and not free the
  // block twice.
  EXPECT_EQ(cmm.free_memory(statuses.list), rc::kFailed);

  // Reading more than was programmed shows both kinds of content: out[0] to out[15] are the data,
  // and out[16], address 0x110, is still erased.
  const std::vector<uint8_t> out = ReadBack(0x000100, 600);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 16), data);
  EXPECT_EQ(out[16], 0xFF);

  EXPECT_EQ(cmm.check_old(), 0);
  ExitRequest exit{1, 0};
  EXPECT_EQ(cmm.exit_burnsuite(&exit), 0);
  // Looks into the simulated bank itself, so the result does not depend on the read command. The
  // last byte is 0xA0 + 15 = 0xAF at 0x10F.
  EXPECT_EQ(sim->BankContents(0)[0x100], 0xA0);
  EXPECT_EQ(sim->BankContents(0)[0x10F], 0xAF);
  // After the exit no command reaches the board.
  EXPECT_EQ(cmm.check_old(), rc::kNetworkDllNotFound);
}

// A read frame loses a data 0x00 on the line: the block check cannot see it
// and the frame arrives one byte short. It is never read as if whole: the
// rest of the read is asked for anew and the data come back as programmed.
TEST_F(SimLogin, AReadFrameThatLostADataZeroIsReadAgain) {
  ksim::LineFaults line;
  line.lose_zero = {true, true, 0xF6, 1, 100};
  StartBoard(false, line);
  ASSERT_NO_FATAL_FAILURE(LogInAndSelect());
  std::vector<uint8_t> data(600);
  // Zeros are spread over the whole read so that there is one to lose. Besides the multiples of 7,
  // i = 256 and i = 512 also become 0x00 through the cast to a byte.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 7 == 0 ? 0x00 : i);
  // Three chunks start at 0x1000, 0x10C8 and 0x1190. The record is built anew on each pass because
  // prog changes its address.
  for (size_t at = 0; at < data.size(); at += 200) {
    ProgChunk chunk{static_cast<uint32_t>(0x1000 + at), 200, data.data() + at};
    ASSERT_EQ(cmm.prog(&chunk), 0);
  }
  EXPECT_EQ(ReadBack(0x1000, 600), data);
  // Proves that the fault really happened; without this the test would also pass on an undisturbed
  // line.
  EXPECT_EQ(sim->Snapshot().faults_injected, 1u);
  ExitRequest exit{1, 0};
  EXPECT_EQ(cmm.exit_burnsuite(&exit), 0);
}

TEST_F(SimLogin, AttachPathToAResidentLoader) {
  StartBoard(true);
  LoginInfo info{};
  ASSERT_EQ(cmm.login(ini.c_str(), &info, nullptr), 0);
  ASSERT_EQ(cmm.Wait(), 0);
  // A command answered after the login shows that the link to the resident loader works, and this
  // one needs no flash library selected first.
  EXPECT_EQ(cmm.check_old(), 0);
  ExitRequest exit{1, 0};
  EXPECT_EQ(cmm.exit_burnsuite(&exit), 0);
}

TEST_F(SimLogin, AStopDuringTheBootPhaseEndsWithOneAfterIt) {
  StartBoard(false);
  LoginInfo info{};
  ASSERT_EQ(cmm.login(ini.c_str(), &info, nullptr), 0);
  // Progress 10 comes after the last check before the port phase.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (cmm.progress() < 10 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The stop is only meaningful while the login still runs. A login that failed early, or one that
  // never reached progress 10 and ended, is caught here.
  ASSERT_EQ(cmm.status(), rc::kThreadRunning);
  EXPECT_EQ(cmm.stop(), 0);
  EXPECT_EQ(cmm.status(), rc::kFailed);
  // The first stop ended the operation, so a second one finds nothing to stop.
  EXPECT_EQ(cmm.stop(), rc::kFailed);
  // The boot phase ran to its end: the flash program is running.
  EXPECT_EQ(sim->CurrentPhase(), ksim::Simulator::Phase::kFlashProgram);
  ExitRequest exit{1, 0};
  cmm.exit_burnsuite(&exit);  // releases the network library that was never initialised
}

}  // namespace
