// HLVDm as the updater meets it: the exported names, binding the command
// library from HLVDm's directory, forwarding, routing, stop and memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include "dm/frame/api.h"
#include "dm/frame/state.h"
#include "dm_library.h"
#include "platform/message_queue.h"
#include "platform/queue_thread.h"

namespace dmtest {
namespace {

// Compares the dynamic symbols that nm lists with the expected table as sets, so both a missing
// and an additional export fail.
TEST(DmExports, ExactlyTheDmTable) {
  std::unique_ptr<FILE, int (*)(FILE*)> nm(popen("nm -D --defined-only " DM_LIBRARY_PATH, "r"), pclose);
  ASSERT_TRUE(nm);
  std::set<std::string> exported;
  char line[512];
  while (fgets(line, sizeof line, nm.get()) != nullptr) {
    char type = 0;
    char name[400] = {0};
    // The address is skipped, and type and name must both be read. Type A marks absolute symbols,
    // which are not entry points.
    if (std::sscanf(line, "%*s %c %399s", &type, name) == 2 && type != 'A') exported.insert(name);
  }
  const std::set<std::string> table(DmExportNames().begin(), DmExportNames().end());
  EXPECT_EQ(exported, table);
}

// Compares addresses, so a separate function that behaves the same would not pass.
TEST_F(DmFixture, EraseBlocksIsTheEraseSectorsEntryPoint) {
  SetUpLibrary();
  EXPECT_EQ(reinterpret_cast<void*>(api.EraseBlocks), reinterpret_cast<void*>(api.EraseSectors));
}

struct BindCase {
  const char* name;
  const char* command_dll;  // key value; "" for none
  const char* file;         // the fake's file name in HLVDm's directory
  int32_t result;
};

void PrintTo(const BindCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one DmFixture already has.
class Binding : public DmFixture, public ::testing::WithParamInterface<BindCase> {};

TEST_P(Binding, FindsTheCommandLibraryBesideHlvdm) {
  const BindCase& c = GetParam();
  SetUpLibrary("FakeCmd", c.file);
  const std::string ini = WriteModuleIni("", c.command_dll);
  LoginInfo login{};
  ThreadInfo thread{};
  EXPECT_EQ(api.Login(ini.c_str(), &login, &thread), c.result);
  // The call count shows that a failed search ends before any login reaches a command library.
  EXPECT_EQ(CountCalls("CmmLogin"), c.result == rc::kSuccessful ? 1 : 0);
}

// In the last two rows FakeCmd.so does lie beside HLVDm. If the directory part of the key were
// stripped, the library would be found and these rows would fail.
INSTANTIATE_TEST_SUITE_P(
    Dm, Binding,
    ::testing::Values(BindCase{"named_by_key", "FakeCmd", "FakeCmd.so", rc::kSuccessful},
                      BindCase{"default_name", "", "HLVCmd.so", rc::kSuccessful},
                      BindCase{"missing_file", "Other", "FakeCmd.so", rc::kCommandDllNotFound},
                      BindCase{"path_in_key", "../FakeCmd", "FakeCmd.so", rc::kCommandDllNotFound},
                      BindCase{"separator_in_key", "sub/FakeCmd", "FakeCmd.so", rc::kCommandDllNotFound}),
    [](const auto& p) { return std::string(p.param.name); });

// Here the library file is found but lacks the login export, so the code differs from that of a
// missing file. Progress stays at 0 and no module counts as selected.
TEST_F(DmFixture, LoginWithoutCmmLoginAnswers251AndKeepsState) {
  SetUpLibrary("FakeCmdNoLogin", "FakeCmdNoLogin.so");
  const std::string ini = WriteModuleIni("", "FakeCmdNoLogin");
  LoginInfo login{};
  ThreadInfo thread{};
  EXPECT_EQ(api.Login(ini.c_str(), &login, &thread), rc::kCommandDllError);
  EXPECT_EQ(api.GetProgress(), 0);
  GeneralInfos infos{};
  EXPECT_EQ(api.GetGeneralInfos(&infos), rc::kNoModuleSelected);
  EXPECT_EQ(api.EraseChip(nullptr), rc::kCommandDllError);  // nothing bound
}

// With no worker started, status reads as successful, while a stop fails because there is nothing
// to end.
TEST_F(DmFixture, StatusAndStopBeforeAnything) {
  SetUpLibrary();
  EXPECT_EQ(api.GetCurrentThreadStatus(), rc::kSuccessful);
  EXPECT_EQ(api.StopCurrentThread(), rc::kFailed);
  EXPECT_EQ(api.GetProgress(), 0);
}

TEST_F(DmFixture, RoutingFollowsTheLastExport) {
  SetUpLibrary();
  LoginWith();
  // The fake gets values that the local answers would not give, so each result shows which side
  // replied.
  fake->set_result("CmmGetCurrentThreadStatus", rc::kThreadRunning);
  fake->set_result("CmmGetProgress", 55);
  fake->set_result("CmmStopCurrentThread", 7);
  // Login routes status, progress and stop to the command library.
  EXPECT_EQ(api.GetCurrentThreadStatus(), rc::kThreadRunning);
  EXPECT_EQ(api.GetProgress(), 55);
  EXPECT_EQ(api.StopCurrentThread(), 7);
  // A synchronous export takes the status back; progress still asks while -1.
  EXPECT_EQ(api.EraseChip(nullptr), rc::kSuccessful);
  EXPECT_EQ(api.GetCurrentThreadStatus(), rc::kSuccessful);
  EXPECT_EQ(api.StopCurrentThread(), rc::kFailed);
  EXPECT_EQ(api.GetProgress(), 55);
  // A status read routes again.
  StatusRequest request{0x1000, 0x1FFF, 0x1000};
  StatusResult result{};
  ThreadInfo thread{};
  EXPECT_EQ(api.GetSectorStatus(&request, &result, &thread), rc::kSuccessful);
  EXPECT_EQ(api.GetCurrentThreadStatus(), rc::kThreadRunning);
  // Two, not three: the status query after EraseChip never reached the command library. The same
  // holds for the second stop.
  EXPECT_EQ(CountCalls("CmmGetCurrentThreadStatus"), 2);
  EXPECT_EQ(CountCalls("CmmStopCurrentThread"), 1);
}

// AddOwnPages looks up an export this fake lacks, and that failed lookup drops the whole binding.
// EraseChip then fails too, although the fake has it, as the last call after a new login proves.
TEST_F(DmFixture, MissingExportEndsTheBinding) {
  SetUpLibrary("FakeCmdStd", "FakeCmdStd.so");
  ini_ = WriteModuleIni("", "FakeCmdStd");
  LoginInfo login{};
  ThreadInfo thread{};
  ASSERT_EQ(api.Login(ini_.c_str(), &login, &thread), rc::kSuccessful);
  EXPECT_EQ(api.AddOwnPages(1), rc::kCommandDllError);
  EXPECT_EQ(api.EraseChip(nullptr), rc::kCommandDllError);
  EXPECT_EQ(api.CheckOldBurnsuite(), rc::kCommandDllError);
  EXPECT_EQ(CountCalls("CmmEraseChip"), 0);
  ASSERT_EQ(api.Login(ini_.c_str(), &login, &thread), rc::kSuccessful);  // a new job binds again
  EXPECT_EQ(api.EraseChip(nullptr), rc::kSuccessful);
}

// The code from CmmExitBurnsuite must come back unchanged although the binding is released in the
// same call.
TEST_F(DmFixture, ExitBurnsuiteReleasesTheBinding) {
  SetUpLibrary();
  LoginWith();
  fake->set_result("CmmExitBurnsuite", 0x21);
  ExitRequest exit{1, 0};
  EXPECT_EQ(api.ExitBurnsuite(&exit), 0x21);
  EXPECT_EQ(api.EraseChip(nullptr), rc::kCommandDllError);
  EXPECT_EQ(api.GetCurrentThreadStatus(), rc::kSuccessful);
  // The program worker finds no CmmProgFlash either.
  ThreadInfo thread{};
  // The start succeeds without a binding because the lookup happens on the worker; the error shows
  // only in the worker's result.
  ASSERT_EQ(api.ProgFlash(0, &thread), rc::kSuccessful);
  EXPECT_EQ(WaitForWorker(), rc::kCommandDllError);
}

// Each fake result is a distinct number, so a forwarder that returned a fixed code would be
// noticed. The call log checks the arguments, written in hex: 9 appears as 0x9.
TEST_F(DmFixture, ForwardersPassArgumentsAndResults) {
  SetUpLibrary();
  LoginWith();
  fake->set_result("CmmEnableProtectedAreas", 3);
  EXPECT_EQ(api.EnableProtectedAreas(0x55), 3);
  fake->set_result("CmmAddOwnPages", 0x44);
  EXPECT_EQ(api.AddOwnPages(9), 0x44);
  fake->set_result("CmmCheckOldBurnsuite", rc::kOldBurnsuiteVersionFound);
  EXPECT_EQ(api.CheckOldBurnsuite(), rc::kOldBurnsuiteVersionFound);
  const std::vector<std::string> calls = Calls();
  EXPECT_EQ(calls.front(), "CmmLogin " + ini_);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "CmmEnableProtectedAreas 0x55"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "CmmAddOwnPages 0x9"), calls.end());
}

TEST_F(DmFixture, FreeMemoryReleasesOwnBlocksOnceThenForwards) {
  SetUpLibrary();
  LoginWith("NumberOfProtectedAreas=1\n[Protected Area 1]\nStartAddress=0\nEndAddress=0xFF\n");
  ProtectedAreas areas{};
  ASSERT_EQ(api.GetProtectedAreas(&areas), rc::kSuccessful);
  // The unary plus passes a temporary copy of the value, because gtest takes its arguments by
  // reference.
  ASSERT_EQ(+areas.protected_count, 1);
  EXPECT_EQ(+areas.protected_areas[0].last, 0xFFu);
  EXPECT_TRUE(areas.no_access_areas == nullptr);
  // The first release is served from HLVDm's own blocks, so the library is not asked. By the
  // second call the pointer is no longer known there and is forwarded, which raises the count to
  // 1.
  EXPECT_EQ(api.FreeMemory(areas.protected_areas), rc::kSuccessful);
  EXPECT_EQ(CountCalls("CmmFreeMemory"), 0);
  EXPECT_EQ(api.FreeMemory(areas.protected_areas), rc::kFailed);  // the fake does not hold it either
  EXPECT_EQ(CountCalls("CmmFreeMemory"), 1);
}

// A worker that cannot start must not leave the status at 192.
std::thread FailToStart(std::function<void()>) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

TEST(DmWorker, FailedThreadStartEndsWithFailed) {
  dm::Worker::SetLauncherForTesting(&FailToStart);
  // Starts with non-zero fields so that the zero thread_id checked below must have been written by
  // the failed start.
  ThreadInfo thread{1, 1};
  EXPECT_EQ(dm::ProgFlash(0, &thread), rc::kSuccessful);
  // The launcher is shared by all workers, so it is put back before anything else could start one.
  dm::Worker::SetLauncherForTesting(nullptr);
  EXPECT_EQ(+thread.thread_id, 0u);
  EXPECT_EQ(dm::GetCurrentThreadStatus(), rc::kFailed);
}


// A worker blocked in a read(2) that no quit message can interrupt: the stop
// must still come back, report that the worker did not end, and leave it
// running (status 192) until the read returns.
TEST(DmWorker, StopReturnsWhileTheWorkerIsBlocked) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // A short limit keeps the test quick, since the first stop has to run into it.
  plat::SetStopLimitForTesting(200);
  {
    // The inner block destroys the worker before the pipe ends are closed, so its thread cannot
    // read from a closed descriptor.
    dm::Worker worker;
    ASSERT_TRUE(worker.Start(
        [fd = pipe_fds[0]](dm::QueueCheck&) {
          char c;
          return ::read(fd, &c, 1) == 1 ? rc::kSuccessful : rc::kFailed;
        },
        nullptr));
    EXPECT_EQ(worker.Stop(), rc::kFailed);
    EXPECT_TRUE(worker.active());
    // This one byte lets the blocked read return 1, after which the worker can finish.
    ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1);
    // Now it ends; a second stop (with the full limit) either sees the end
    // or finds it ended already.
    plat::SetStopLimitForTesting(0);
    const int32_t second = worker.Stop();
    EXPECT_TRUE(second == rc::kSuccessful || second == rc::kFailed);
    EXPECT_FALSE(worker.active());
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace dmtest
