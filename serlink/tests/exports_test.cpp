// SERLNKX.so as the command library meets it: loaded at run time, bound by name.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "iface/net_api.h"
#include "platform/library.h"
#include "platform/profile.h"
#include "platform/temp_dir.h"
#include "serlink/serlnk_api.h"
#include "serlink/tests/support/pty_pair.h"

namespace serlink {
namespace {

// Checks the library's exported names with nm, then drives the real binary through function
// pointers looked up by name. The fixture loads it once and gives each case a new pseudo-terminal,
// which the library reaches as COM9 through FIRMLIFT_COM_MAP while the test plays the other
// station. One case runs a command and its reply through the Net functions, the other a reception
// through the SERLNK functions. Library state carries over between cases, so each must end with
// the link closed.
const std::string kLibrary = std::string(FIRMLIFT_PROGRAM_DIR) + "/SERLNKX.so";

TEST(Exports, ExactlyTheNetAndLinkFunctions) {
  FILE* nm = ::popen(("nm -D --defined-only " + kLibrary).c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, nm) != nullptr) {
    char type = 0;
    char name[400] = {};
    // Skips the address and keeps the name; the width 399 leaves room for the terminating zero in
    // name[400].
    if (std::sscanf(line, "%*s %c %399s", &type, name) == 2) names.insert(name);
  }
  ASSERT_EQ(::pclose(nm), 0);
  const std::set<std::string> expected{
      "NetSelectParams",   "NetSelectProperty",    "NetSelectNode",    "NetInitialize",
      "NetShutDown",       "NetSendData",          "NetRecData",       "NetGetRxStatus",
      "NetRestartRxTimeOut", "NetGetRxCount",  "SERLNK_Initialize",  "SERLNK_Shutdown",  "SERLNK_Send",
      "SERLNK_Receive",    "SERLNK_ProcessEvents", "SERLNK_GetCurrentECB", "SERLNK_PassCallBack"};
  // Equality works both ways: a missing export fails, and so does an extra one.
  EXPECT_EQ(names, expected);
}

// One load of the library for all cases below: its state lives per process.
class Loaded : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    plat::LoadError error;
    lib = plat::LoadLibraryFile(kLibrary, &error);
    ASSERT_NE(lib, nullptr) << error.text;
  }
  template <typename Fn>
  static Fn Get(const char* name) {
    // The cast is unchecked, so Fn must be the function type that belongs to name.
    return reinterpret_cast<Fn>(plat::GetExport(lib, name));
  }
  void SetUp() override {
    ASSERT_NE(lib, nullptr);
    ::setenv("FIRMLIFT_COM_MAP", ("COM9=" + pty.slave_path()).c_str(), 1);
  }
  void TearDown() override {
    // Runs even after an ASSERT has cut the case short, while this case's pty still exists.
    Get<NetShutDownFn>("NetShutDown")(0xFF);
    ::unsetenv("FIRMLIFT_COM_MAP");
  }
  static inline plat::LibHandle lib = nullptr;
  testing::PtyPair pty;
};

TEST_F(Loaded, SelectInitialiseExchangeShutDown) {
  const auto select = Get<NetSelectParamsFn>("NetSelectParams");
  const auto init = Get<NetInitializeFn>("NetInitialize");
  const auto shut = Get<NetShutDownFn>("NetShutDown");
  const auto rec = Get<NetRecDataFn>("NetRecData");
  const auto send = Get<NetSendDataFn>("NetSendData");
  const auto status = Get<NetGetRxStatusFn>("NetGetRxStatus");
  const auto restart = Get<NetRestartRxTimeOutFn>("NetRestartRxTimeOut");

  EXPECT_EQ(status(), 254);
  EXPECT_EQ(shut(0), 243);
  EXPECT_EQ(init(3, nullptr), 243);

  const plat::testing::TempDir scratch("serlink_exports");
  const std::string ini = scratch.Write("Modul.ini", "[RS232]\nCOM=COM9\nBaud=38400\nNoCOMScan=1\nRawMode=0\n");
  EXPECT_EQ(select(ini.c_str(), "RS232"), 1);
  // The port was read once per load: a changed file does not move the link.
  plat::WriteProfileString(ini, "RS232", "COM", "COM3");
  // The proof comes later: the exchange below succeeds only if the link still opens COM9, the pty.
  EXPECT_EQ(select(ini.c_str(), "RS232"), 1);

  void* info = nullptr;
  // Bit 0x80 forces raw mode despite RawMode=0, so no header telegram precedes the data below.
  ASSERT_EQ(init(0x80, &info), 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(status(), 254);

  // A command: register, send the request, wait for the reply.
  uint8_t buffer[256] = {0x42, 0x01};
  // Registered before the send, so that a quick reply finds its buffer. Request and reply share
  // that buffer, and registering must leave the request bytes intact.
  ASSERT_EQ(rec(buffer, 256, 2, 0), 0);
  EXPECT_EQ(status(), 253);
  std::atomic<int> sent{-1};
  // The send blocks until the peer acknowledges, so it needs its own thread while this one plays
  // the peer.
  std::thread caller([&] { sent = send(buffer, 2, 2, 0); });
  EXPECT_TRUE(testing::PeerTakes(pty, {0x42, 0x01}));
  caller.join();
  EXPECT_EQ(sent.load(), 0);
  // 40000 exceeds a signed 16-bit value; cut to one, it would come back as -25536.
  EXPECT_EQ(restart(40000), 40000);
  EXPECT_TRUE(testing::PeerGives(pty, {0x42, 0x00, 0x99}));
  int s = status();
  for (int i = 0; i < 1000 && s == 253; ++i) s = status();
  EXPECT_EQ(s, 0);
  // The request filled only bytes 0 and 1 and the rest began as zero, so 0x99 must come from the
  // reply.
  EXPECT_EQ(buffer[2], 0x99);

  EXPECT_EQ(shut(0xFE), 0);
  // Asked before the refused reception below, which would itself change the status.
  EXPECT_EQ(status(), 254);
  EXPECT_EQ(rec(buffer, 256, 2, 0), 250);  // the link is closed
}

std::atomic<int> g_notified{0};
std::atomic<intptr_t> g_notified_ecb{0};
void Notified(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (message == kReceivedMessage && wparam == 0) {
    // The address is stored before the count rises, so a test that sees the count also sees the
    // address.
    g_notified_ecb = lparam;
    ++g_notified;
  }
}

TEST_F(Loaded, LinkExportsReceiveAndNotifyTheWindow) {
  const auto initialize = Get<SERLNK_InitializeFn>("SERLNK_Initialize");
  const auto receive = Get<SERLNK_ReceiveFn>("SERLNK_Receive");
  const auto current = Get<SERLNK_GetCurrentECBFn>("SERLNK_GetCurrentECB");
  const auto pass = Get<SERLNK_PassCallBackFn>("SERLNK_PassCallBack");
  const auto shutdown = Get<SERLNK_ShutdownFn>("SERLNK_Shutdown");
  Get<SERLNK_ProcessEventsFn>("SERLNK_ProcessEvents")();

  InitRecord record{9, 38400, 0, 0, 1, 3, 200, 1000, 150, 0};
  record.baud = 4799;
  EXPECT_EQ(initialize(&record), 252);
  record.baud = 38400;
  ASSERT_EQ(initialize(&record), 0);

  const intptr_t window = reinterpret_cast<intptr_t>(&Notified);
  EXPECT_EQ(pass(window), window);
  uint8_t buf[4] = {};
  Ecb ecb{buf, 4};
  ASSERT_EQ(receive(&ecb), 0);
  EXPECT_EQ(current(), &ecb);
  EXPECT_TRUE(testing::PeerGives(pty, {7, 8}));
  // Waits at most 500 x 10 ms = 5 s for the notification.
  for (int i = 0; i < 500 && g_notified == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(g_notified.load(), 1);
  EXPECT_EQ(g_notified_ecb.load(), reinterpret_cast<intptr_t>(&ecb));
  EXPECT_EQ(current(), nullptr);
  pass(0);
  EXPECT_EQ(shutdown(), 0);
  // Here 254 means the link is not initialised, unlike the 254 of NetGetRxStatus, which means
  // nothing is registered.
  EXPECT_EQ(receive(&ecb), 254);
}

}  // namespace
}  // namespace serlink
