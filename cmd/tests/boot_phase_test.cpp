// The boot phase against a recording port: line sequences and their delays,
// the drain, the download and attach handshakes, and whole logins over the
// scripted network library.
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "cmd/api.h"
#include "cmd/login/bootstrap.h"
#include "cmd/login/loader_frames.h"
#include "cmd/port/target_port.h"
#include "net_fixture.h"
#include "platform/dialog.h"
#include "platform/fake_dialog.h"
#include "platform/event.h"
#include "platform/registry.h"
#include "platform/serial_errors.h"

using namespace hlvcmd;
using cmdtest::Concat;
using cmdtest::DataRec;
using cmdtest::EndRec;
using Bytes = std::vector<uint8_t>;
using Kind = plat::FakeSerialCall::Kind;

namespace {

// Records the delays between the port's calls.
struct DelayTrace {
  // Logins run on a thread of their own, so a delay may be recorded there while the test reads the
  // list.
  std::mutex mutex;
  std::vector<std::pair<size_t, uint32_t>> delays;  // (calls before the delay, ms)
  // Runs after a delay has been recorded; the stop test uses it to hold the login inside the boot
  // phase.
  std::function<void()> on_delay;
};

// The line changes and delays after the port's last Configure, e.g. "RTS1 DTR1 W100 RTS0".
std::string LineTrace(const plat::FakeSerialPort& port, DelayTrace& trace) {
  // Merges two lists by position: a delay stored with count n lies between call n-1 and call n.
  // RTS set, then 100 ms, then RTS cleared gives a delay stored with count 1 and the text RTS1
  // W100 RTS0.
  auto calls = port.Calls();
  size_t from = 0;
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].kind == Kind::Configure) from = i + 1;
  std::string out;
  std::lock_guard<std::mutex> lock(trace.mutex);
  size_t d = 0;
  while (d < trace.delays.size() && trace.delays[d].first < from) ++d;
  // Runs one past the last call, so that a delay after it still reaches the text.
  for (size_t i = from; i <= calls.size(); ++i) {
    for (; d < trace.delays.size() && trace.delays[d].first == i; ++d)
 out += "W" + std::to_string(trace.delays[d].second) + " ";
    if (i == calls.size()) break;
    if (calls[i].kind == Kind::SetRts) out += "RTS" + std::to_string(calls[i].value) + " ";
    if (calls[i].kind == Kind::SetDtr) out += "DTR" + std::to_string(calls[i].value) + " ";
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Runs the boot code against a fake port and a delay function that only records, so waits of a
// second cost no time and leave an exact trace.
class BootPhase : public cmdtest::NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    port = std::make_shared<plat::FakeSerialPort>();
    // The factory holds its own copy of the pointer. A test that assigns a new port must therefore
    // set a new factory too, or the code under test keeps using the old one.
    auto shared = port;
    SetPortFactory([shared] { return std::make_unique<cmdtest::SharedPort>(shared); });
    SetDelayFunction([this](uint32_t ms) {
      std::function<void()> hook;
      {
        // The hook is copied under the lock and called outside it: it may block, and Trace takes
        // the same mutex.
        std::lock_guard<std::mutex> lock(trace.mutex);
        trace.delays.emplace_back(port->Calls().size(), ms);
        hook = trace.on_delay;
      }
      if (hook) hook();
    });
    // Leaves no network library loaded, so a login has to load the one its ini names.
    TheState().net.Release();
  }
  void TearDown() override {
    // These hooks are global and refer to this fixture or to hosts local to a test; left in place,
    // they would dangle.
    SetPortFactory(nullptr);
    SetDelayFunction(nullptr);
    plat::RegisterDialogHost(nullptr);
    NetFixture::TearDown();
  }
  std::string Trace() { return LineTrace(*port, trace); }

  // Both arguments are pasted into their sections as they are, so each key line must end in a
  // newline. AutoBoot=0 by default makes the release delays 0.
  void WriteLoginIni(const std::string& boot, const std::string& extra_rs232 = "AutoBoot=0\n") {
    WriteIni("[General]\nProtocolToUse=RS232\n[RS232]\nDllName=FakeNet.dll\nCOM=COM7\nBaud=9600\n" + extra_rs232 +
             "[Boot]\n" + boot + "[FlashConfig]\nFlashStart=0\nFlashEnd=0xFFFF\n");
  }
  std::string IniPath() const { return (dir / "Modul.ini").string(); }

  std::shared_ptr<plat::FakeSerialPort> port;
  DelayTrace trace;
};

// Both delays count from the moment the lines are set, so the second wait is the difference: 100
// and 1000 give W100 and W900. With equal delays DTR is released first. An inverted line starts at
// 0 and is released to 1.
TEST_F(BootPhase, LinesAreReleasedInTheOrderOfTheirDelays) {
  struct Case {
    uint32_t reset_ms, boot_ms;
    bool reset_inverted, boot_inverted;
    const char* trace;
  } cases[] = {
      {100, 1000, false, false, "RTS1 DTR1 W100 RTS0 W900 DTR0"},
      {1000, 100, false, false, "RTS1 DTR1 W100 DTR0 W900 RTS0"},
      {500, 500, false, false, "RTS1 DTR1 W500 DTR0 RTS0"},
      {100, 1000, true, true, "RTS0 DTR0 W100 RTS1 W900 DTR1"},
      {1000, 100, true, false, "RTS0 DTR1 W100 DTR0 W900 RTS1"},
      {300, 300, false, true, "RTS1 DTR0 W300 DTR1 RTS0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trace);
    // A new port per case; without a Configure call the trace starts at its first call.
    port = std::make_shared<plat::FakeSerialPort>();
    trace.delays.clear();
    LineSettings lines{-1, c.reset_ms, c.boot_ms, c.reset_inverted, c.boot_inverted};
    PulseBootLines(*port, lines);
    EXPECT_EQ(Trace(), c.trace);
  }
}

TEST_F(BootPhase, ModuleIniDefaultsDriveTheLinesWith100And1000Ms) {
  // A delay of 0 counts as missing and gives the defaults. Values may be hexadecimal, 0x30 being
  // 48, and AutoBoot=0 sets both delays to 0 whatever the keys say.
  struct Case {
    const char* rs232;
    int32_t auto_boot;
    uint32_t reset_ms, boot_ms;
  } cases[] = {
      {"", -1, 100, 1000},
      {"ReleaseResetDelay=0\nReleaseBootDelay=0\n", -1, 100, 1000},
      {"AutoBoot=1\nReleaseResetDelay=20\nReleaseBootDelay=0x30\n", 1, 20, 48},
      {"AutoBoot=0\nReleaseResetDelay=20\n", 0, 0, 0},
  };
  for (const auto& c : cases) {
    WriteIni(std::string("[RS232]\n") + c.rs232);
    LineSettings lines = ReadLineSettings(ModuleIni(IniPath()));
    EXPECT_EQ(lines.auto_boot, c.auto_boot);
    EXPECT_EQ(lines.release_reset_ms, c.reset_ms);
    EXPECT_EQ(lines.release_boot_ms, c.boot_ms);
  }
}

TEST_F(BootPhase, AttachSendsTheBaudCodeAndAcceptsItsComplement) {
  // 0xF9 is 0x06 with all its bits inverted (0x06 ^ 0xFF), the answer that counts as success for
  // 9600 baud.
  port->AnswerWhen({0x06}, {0xF9});
  BootTarget target{"COM7", 9600, {-1, 100, 1000, true, true}};
  std::atomic<int32_t> progress{0};
  EXPECT_EQ(AttachResident(target, progress), 0);
  EXPECT_EQ(port->Written(), (Bytes{0x00, 0x00, 0x06}));
  EXPECT_EQ(progress.load(), 20);
  // The attach path ignores the polarities and counts the boot delay from the reset release.
  // Opening the port releases both lines first.
  EXPECT_EQ(Trace(), "RTS0 DTR0 RTS1 DTR1 W100 RTS0 W1000 DTR0");
  EXPECT_FALSE(port->IsOpen());
  EXPECT_EQ(port->Calls(Kind::Open)[0].text, "\\\\.\\COM7");
}

TEST_F(BootPhase, TenWrongAnswersEndWith177OrAskWhenTheRegistrySaysSo) {
  struct AnswerOnce : plat::DialogHost {
    int asked = 0;
    // Retry once and then Cancel, which makes exactly two rounds of ten tries.
    plat::Answer ShowMessage(const std::string&, const std::string&, plat::Buttons buttons, plat::Icon) override {
      EXPECT_EQ(buttons, plat::Buttons::RetryCancel);
      return ++asked == 1 ? plat::Answer::Retry : plat::Answer::Cancel;
    }
    bool ShowForm(plat::DialogForm&) override { return false; }
  } host;
  plat::RegisterDialogHost(&host);
  port->AnswerWhen({0x06}, {0x00});
  BootTarget target{"COM7", 9600, {0, 0, 0, false, false}};
  std::atomic<int32_t> progress{0};
  EXPECT_EQ(AttachResident(target, progress), rc::kBootLoaderNotActive);
  // The two leading 0x00 bytes and ten tries of the baud code; no question is asked while the
  // registry value is unset.
  EXPECT_EQ(port->Written().size(), 2u + 10u);
  EXPECT_EQ(host.asked, 0);

  ASSERT_TRUE(plat::RegistryWriteDword("SOFTWARE\\Halvor\\Burnsuite\\Burnsuite3", "Win2KPatch", 1));
  // A new port starts with an empty record, so the byte count below covers the two rounds alone: 2
  // * 12 = 24.
  port = std::make_shared<plat::FakeSerialPort>();
  auto shared = port;
  SetPortFactory([shared] { return std::make_unique<cmdtest::SharedPort>(shared); });
  port->AnswerWhen({0x06}, {0x00});
  EXPECT_EQ(AttachResident(target, progress), rc::kBootLoaderNotActive);
  EXPECT_EQ(host.asked, 2);
  EXPECT_EQ(port->Written().size(), 2 * (2u + 10u));
}

TEST_F(BootPhase, DownloadDrainsSendsBothFilesAndStartsTheFlashProgram) {
  Bytes boot_data{0x11, 0x22, 0x33, 0x44};
  cmdtest::WriteBytes(dir / "boot.bin", Concat({DataRec(0xFA40, boot_data), EndRec()}));
  Bytes flash_data(300);
  // The values run from 0x40 to 0x7F, so no data byte equals the 0x00 or 0x30 that the port
  // answers below.
  for (size_t i = 0; i < flash_data.size(); ++i) flash_data[i] = static_cast<uint8_t>(0x40 + i % 64);
  cmdtest::WriteBytes(dir / "flash.bin", Concat({DataRec(0x8000, flash_data), EndRec()}));

  // The 300 bytes are expected as 255 and 45; the second frame's address is 0x8000 + 0xFF =
  // 0x80FF.
  auto frame1 = LoadFrame(0x8000, flash_data.data(), 255);
  auto frame2 = LoadFrame(0x80FF, flash_data.data() + 255, 45);
  auto range = RangeFrame(0x8000, 300);
  auto start = StartFrame(0x8000, range);
  // Unless these are drained first, they would be read in place of the 0xD5 that answers the
  // opening 0x00.
  port->PushInput(Bytes{0x55, 0x66});  // what the reset left in the line
  port->AnswerWhen({0x00}, {0xD5}, true);
  port->AnswerWhen({0x30}, {0xAA}, true);
  for (const auto& f : {frame1, frame2, range, start}) port->AnswerWhen(f, {0x06}, true);

  BootTarget target{"COM7", 9600, {-1, 100, 1000, false, false}};
  std::atomic<int32_t> progress{0};
  EXPECT_EQ(BootstrapDownload(target, (dir / "boot.bin").string(), (dir / "flash.bin").string(), progress), 0);
  // The boot file goes out as bare data between the 0x00 and 0x30 handshakes, without its record
  // header; the flash file goes as frames, followed by range and start.
  Bytes expected = Concat({{0x00}, boot_data, {0x30}, frame1, frame2, range, start});
  EXPECT_EQ(port->Written(), expected);
  // Unlike the attach path, the boot release counts from the start here: W900, not W1000.
  EXPECT_EQ(Trace(), "RTS0 DTR0 RTS1 DTR1 W100 RTS0 W900 DTR0");
  EXPECT_GT(progress.load(), 30);
  EXPECT_FALSE(port->IsOpen());
}

// Each broken file sits beside a good one, so the code tells which of the two was refused.
TEST_F(BootPhase, BadBoardFilesEndWithTheirCodes) {
  struct Case {
    const char* name;
    Bytes boot, flash;
    int32_t code;
  } cases[] = {
      {"boot_truncated", {0xB9, 0x20, 0x00, 0x01}, Concat({DataRec(0x10, {1}), EndRec()}), rc::kLoadBootFileError},
      {"flash_without_end", Concat({DataRec(0x10, {1}), EndRec()}), DataRec(0x8000, {1, 2}),
       rc::kLoadFlashFileError},
      {"flash_length_past_end", Concat({DataRec(0x10, {1}), EndRec()}), {0xE9, 0x00, 0x01, 0x00, 0x80},
       rc::kLoadFlashFileError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    port = std::make_shared<plat::FakeSerialPort>();
    auto shared = port;
    SetPortFactory([shared] { return std::make_unique<cmdtest::SharedPort>(shared); });
    port->AnswerWhen({0x00}, {0xD5}, true);
    port->AnswerWhen({0x30}, {0xAA}, true);
    port->AnswerWhen({0x06}, {0x06});
    cmdtest::WriteBytes(dir / "boot.bin", c.boot);
    cmdtest::WriteBytes(dir / "flash.bin", c.flash);
    BootTarget target{"COM7", 9600, {0, 0, 0, false, false}};
    std::atomic<int32_t> progress{0};
    EXPECT_EQ(BootstrapDownload(target, (dir / "boot.bin").string(), (dir / "flash.bin").string(), progress),
              c.code);
  }
  BootTarget target{"COM7", 9600, {0, 0, 0, false, false}};
  std::atomic<int32_t> progress{0};
  port = std::make_shared<plat::FakeSerialPort>();
  port->AnswerWhen({0x00}, {0xD5}, true);
  auto shared = port;
  SetPortFactory([shared] { return std::make_unique<cmdtest::SharedPort>(shared); });
  // A boot file that is not there has a different code from one that cannot be parsed.
  EXPECT_EQ(BootstrapDownload(target, (dir / "missing.bin").string(), "", progress), rc::kFileNotFound);
}

TEST_F(BootPhase, LoginThroughTheAttachPathFillsTheLoginInfo) {
  WriteLoginIni("Download=0\n");
  port->AnswerWhen({0x06}, {0xF9});
  // The scripted login reply: the command, the value low byte first (0x34, 0x12 gives 0x1234),
  // then three bytes.
  net.Reply({0x01, 0x34, 0x12, 0xA1, 0xA2, 0xA3});
  LoginInfo info{};
  ThreadInfo thread{};
  EXPECT_EQ(Finish([&] { return api::Login(IniPath().c_str(), &info, &thread); }), 0);
  EXPECT_EQ(cmdtest::V(info.value), 0x1234);
  EXPECT_EQ(cmdtest::V(info.bytes[2]), 0xA3);
  EXPECT_NE(thread.thread_id, 0u);
  EXPECT_EQ(api::GetProgress(), 100);
  EXPECT_EQ(net.Log(), "SelectParams RS232\nInitialize 128\nRecData 0\nSend 1\nRestart 5000\nStatus 0\n");
  EXPECT_TRUE(TheState().net.Loaded());

  // Mode 3 pulses the reset line once the link is shut down.
  net.Reply({0x08, 0x00});
  // Clears both halves of the trace, because the delays are matched by the number of calls before
  // them; old ones would land in the wrong place.
  port->ClearCalls();
  trace.delays.clear();
  ExitRequest exit{3, 0};
  EXPECT_EQ(api::ExitBurnsuite(&exit), 0);
  EXPECT_NE(net.Log().find("ShutDown 255"), std::string::npos);
  EXPECT_EQ(Trace(), "DTR0 RTS0 RTS1 W500");
  EXPECT_FALSE(port->IsOpen());
}

TEST_F(BootPhase, AStopDuringTheBootPhaseEndsWithOneAtTheNextCheck) {
  // AutoBoot=1, because AutoBoot=0 would make the release delays 0 and the hook below needs a
  // delay to run in.
  WriteLoginIni("Download=0\n", "AutoBoot=1\n");
  port->AnswerWhen({0x06}, {0xF9});
  plat::Event in_boot_phase;
  std::atomic<bool> first_delay{true};
  trace.on_delay = [&] {
    // Holds only the first delay; the ones after it pass at once, and the boot phase runs on.
    if (!first_delay.exchange(false)) return;
    in_boot_phase.Set();
    plat::WaitMessage(-1);  // the quit message is queued while the boot phase goes on
  };
  LoginInfo info{};
  // 0 means here that the login has started; its outcome comes later, from GetCurrentThreadStatus.
  ASSERT_EQ(api::Login(IniPath().c_str(), &info, nullptr), 0);
  ASSERT_TRUE(in_boot_phase.Wait(10000));
  EXPECT_EQ(api::StopCurrentThread(), 0);
  EXPECT_EQ(api::GetCurrentThreadStatus(), rc::kFailed);
  EXPECT_EQ(port->Written(), (Bytes{0x00, 0x00, 0x06}));  // the boot phase ran to its end
  EXPECT_EQ(net.Log(), "");                                // nothing after it
}

// A login stuck where no stop check can see the quit message (here: the user
// has not answered the retry question yet) must not hold the stop with it:
// the stop gives up after the limit with 1, the login goes on reporting 192,
// and its end sets the final code.
TEST_F(BootPhase, AStopWhileTheUserIsAskedReturnsAfterTheLimit) {
  struct SlowUser : plat::DialogHost {
    // asked tells the test that the login is waiting in the question; answer lets it go on.
    plat::Event asked, answer;
    plat::Answer ShowMessage(const std::string&, const std::string&, plat::Buttons, plat::Icon) override {
      asked.Set();
      answer.Wait(-1);
      return plat::Answer::Cancel;
    }
    bool ShowForm(plat::DialogForm&) override { return false; }
  } user;
  // Whatever fails below, the login must end before the user goes away.
  struct Answered {
    SlowUser& user;
    // An ASSERT that fails returns from the test at once. Locals are destroyed in reverse order,
    // so this runs while user still exists.
    ~Answered() {
      user.answer.Set();
      WaitForEnd();
    }
  } answered{user};
  plat::RegisterDialogHost(&user);
  // Shortens the stop's limit so that the test need not wait out the usual one.
  cmdtest::ShortStopLimit limit(200);
  ASSERT_TRUE(plat::RegistryWriteDword("SOFTWARE\\Halvor\\Burnsuite\\Burnsuite3", "Win2KPatch", 1));
  WriteLoginIni("Download=0\n");
  port->AnswerWhen({0x06}, {0x00});

  ASSERT_EQ(api::Login(IniPath().c_str(), nullptr, nullptr), 0);
  ASSERT_TRUE(user.asked.Wait(20000));
  EXPECT_EQ(api::StopCurrentThread(), rc::kFailed);
  EXPECT_EQ(api::GetCurrentThreadStatus(), rc::kThreadRunning);
  // Nothing else may start on the target meanwhile.
  EXPECT_EQ(api::Login(IniPath().c_str(), nullptr, nullptr), rc::kThreadRunning);
  ExitRequest exit{1, 0};
  EXPECT_EQ(api::ExitBurnsuite(&exit), rc::kThreadRunning);

  user.answer.Set();
  // The Cancel decides the final code; the stop that gave up before does not replace it.
  EXPECT_EQ(WaitForEnd(), rc::kBootLoaderNotActive);
  EXPECT_EQ(api::StopCurrentThread(), rc::kFailed);
  // The next login takes over from the ended thread.
  port = std::make_shared<plat::FakeSerialPort>();
  SetPortFactory([shared = port] { return std::make_unique<cmdtest::SharedPort>(shared); });
  port->AnswerWhen({0x06}, {0xF9});
  net.Reply({0x01, 0x34, 0x12, 0xA1, 0xA2, 0xA3});
  EXPECT_EQ(Finish([&] { return api::Login(IniPath().c_str(), nullptr, nullptr); }), 0);
}

TEST_F(BootPhase, LoginRefusesIncompleteModuleInis) {
  struct Case {
    const char* name;
    std::string ini;
    int32_t code;
  } cases[] = {
      {"no_protocol", "[RS232]\nDllName=FakeNet.dll\n", rc::kInvalidFileFormat},
      {"no_dll", "[General]\nProtocolToUse=RS232\n", rc::kInvalidFileFormat},
      {"dll_with_path", "[General]\nProtocolToUse=RS232\n[RS232]\nDllName=../FakeNet.dll\n",
       rc::kNetworkDllNotFound},
      {"dll_missing", "[General]\nProtocolToUse=RS232\n[RS232]\nDllName=Absent.dll\n", rc::kNetworkDllNotFound},
      {"not_a_network_library", "[General]\nProtocolToUse=RS232\n[RS232]\nDllName=NoNet.dll\n",
       rc::kNetworkDllError},
      {"no_com", "[General]\nProtocolToUse=RS232\n[RS232]\nDllName=FakeNet.dll\nBaud=9600\n[Boot]\nDownload=0\n",
       rc::kInvalidFileFormat},
      {"no_download", "[General]\nProtocolToUse=RS232\n[RS232]\nDllName=FakeNet.dll\nCOM=COM7\nBaud=9600\n",
       rc::kInvalidFileFormat},
      {"download_without_files",
       "[General]\nProtocolToUse=RS232\n[RS232]\nDllName=FakeNet.dll\nCOM=COM7\nBaud=9600\n[Boot]\nDownload=1\n"
       "BootFile=boot.bin\n",
       rc::kInvalidFileFormat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteIni(c.ini);
    EXPECT_EQ(Finish([&] { return api::Login(IniPath().c_str(), nullptr, nullptr); }), c.code);
    // Every one of these inis is refused before the port is touched.
    EXPECT_TRUE(port->Calls().empty());
  }
  // Download=2 passes the ini checks and reaches the port, whose failure to open then gives the
  // code.
  WriteLoginIni("Download=2\n");
  port->SetOpenResult({plat::OpenStatus::NotFound, "", "no such port"});
  EXPECT_EQ(Finish([&] { return api::Login(IniPath().c_str(), nullptr, nullptr); }), rc::kInvalidComPort);
}

// Why the port did not open reaches the user once, in a box: the login's
// code alone (kInvalidComPort) cannot tell a missing group membership from a
// busy or absent device. The permission is a scripted result: as root no
// device refuses access.
TEST_F(BootPhase, APortWithoutPermissionTellsTheUserWhy) {
  plat::RecordingDialogHost user;
  plat::RegisterDialogHost(&user);
  WriteLoginIni("Download=0\n");
  port->SetOpenResult(plat::OpenFailure(EACCES, "\\\\.\\COM7", "/dev/ttyUSB4"));
  EXPECT_EQ(Finish([&] { return api::Login(IniPath().c_str(), nullptr, nullptr); }), rc::kInvalidComPort);
  const std::vector<std::string> shown = user.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("No permission to open /dev/ttyUSB4 (COM7)"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("dialout"), std::string::npos);

  // The reset pulse at exit opens the same port and tells the same reason;
  // the link (still loaded after the failed login) is shut down all the same.
  ASSERT_TRUE(TheState().net.Loaded());
  net.Reply({0x08, 0x00});
  ExitRequest exit{3, 0};
  // The same failed open has two codes: kInvalidComPort from the login, kInitComPortError from the
  // reset pulse, which runs after the link is released.
  EXPECT_EQ(api::ExitBurnsuite(&exit), rc::kInitComPortError);
  EXPECT_FALSE(TheState().net.Loaded());
  const std::vector<std::string> after_exit = user.Shown();
  ASSERT_EQ(after_exit.size(), 2u);
  EXPECT_EQ(after_exit[1], shown[0]);
}

}  // namespace
