#pragma once
// A connected library state over the scripted network library and a module
// ini with two flash banks, for the command tests.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "cmd/frame/state.h"
#include "cmd_test_support.h"
#include "iface/return_codes.h"
#include "platform/temp_dir.h"

namespace cmdtest {

constexpr const char* kTwoBanks =
    "[General]\nNumberOfProtectedAreas=0\n"
    "[FlashConfig]\nFlashBanks=2\n"
    "FlashStart=0x0\nFlashEnd=0x107\nFlashMode=0x11\n"
    "FlashStart1=0x108\nFlashEnd1=0xFFFFF\nFlashMode1=0x22\n";

class NetFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net.Ok());
    WriteIni(kTwoBanks);
    hlvcmd::State& s = hlvcmd::TheState();
    ASSERT_TRUE(s.net.Load(net.Path()));
    s.module_ini = (dir / "Modul.ini").string();
  }
  void TearDown() override {
    hlvcmd::State& s = hlvcmd::TheState();
    s.net.Release();
    s.module_ini.clear();
    s.blocks.ReleaseAll();
    s.password_accepted = false;
    s.read_refused = false;
    s.protected_override = 0;
    s.worker.last_status = 0;
  }
  void WriteIni(const std::string& text) { WriteFile(dir / "Modul.ini", text); }

  // Starts a threaded operation and waits for its end code.
  static int32_t Finish(const std::function<int32_t()>& start) {
    EXPECT_EQ(start(), 0);
    return WaitForEnd();
  }
  // Polls the running operation to its end code (20 s watchdog).
  static int32_t WaitForEnd() {
    hlvcmd::Worker& w = hlvcmd::TheState().worker;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (w.CurrentStatus() == rc::kThreadRunning && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return w.CurrentStatus();
  }

  FakeNet net;
  plat::testing::TempDir scratch{plat::testing::CurrentTestTag()};
  const std::filesystem::path dir = scratch.path();
};

}  // namespace cmdtest
