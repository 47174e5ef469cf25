// The device search against the board simulator on a pseudo-terminal, and
// against a recording port where the board cannot do what a case needs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake_serial.h"
#include "sim/core/simulator.h"
#include "updater/search/kervo_suche_thread.h"
#include "updater/search/ping_program.h"

using namespace std::chrono_literals;
using search::TKervoSucheThread;

namespace {

// Generous: the machine is slow and shared; a hang still ends the test.
constexpr auto kWatchdog = 60s;

struct Outcome {
  bool found = false, aborted = false;
  std::string port;
  std::thread::id thread;
};

class SearchTest : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("FIRMLIFT_COM_MAP"); }

  search::SearchOptions Options(int attempts = 706) {
    search::SearchOptions o;
    o.attempts = attempts;
    o.pause = 5ms;
    o.after_ping = 10ms;
    o.log_info = [this](const std::string& t) { Log(t); };
    o.log_error = [this](const std::string& t) { Log("error: " + t); };
    return o;
  }
  // A recording port that the search owns; `fake_` stays valid while it lives.
  search::SearchOptions FakeOptions(int attempts = 706) {
    search::SearchOptions o = Options(attempts);
    auto port = std::make_unique<plat::FakeSerialPort>();
    fake_ = port.get();
    o.make_port = [p = std::make_shared<std::unique_ptr<plat::FakeSerialPort>>(std::move(port))] {
      return std::unique_ptr<plat::SerialPort>(std::move(*p));
    };
    return o;
  }

  // Starts the search and waits for its completion handler.
  Outcome Run(TKervoSucheThread& t, const std::function<void()>& while_running = {}) {
    std::promise<Outcome> done;
    int calls = 0;
    t.Start([&](const TKervoSucheThread& s) {
      ++calls;
      done.set_value({s.found(), s.aborted(), s.port_name(), std::this_thread::get_id()});
    });
    if (while_running) while_running();
    auto f = done.get_future();
    if (f.wait_for(kWatchdog) != std::future_status::ready) {
      ADD_FAILURE() << "search did not end";
      std::abort();
    }
    t.Join();
    EXPECT_EQ(calls, 1);
    return f.get();
  }

  void Log(const std::string& t) {
    {
      std::lock_guard lock(mu_);
      log_.push_back(t);
    }
    logged_.notify_all();
  }
  void WaitLogged(const std::string& t) {
    std::unique_lock lock(mu_);
    ASSERT_TRUE(logged_.wait_for(lock, kWatchdog, [&] { return std::find(log_.begin(), log_.end(), t) != log_.end(); }));
  }
  std::vector<std::string> LogLines() {
    std::lock_guard lock(mu_);
    return log_;
  }
  bool Logged(const std::string& t) {
    const auto l = LogLines();
    return std::find(l.begin(), l.end(), t) != l.end();
  }

  std::mutex mu_;
  std::condition_variable logged_;
  std::vector<std::string> log_;
  plat::FakeSerialPort* fake_ = nullptr;
};

std::unique_ptr<ksim::Simulator> StartBoard(ksim::BootstrapOptions bootstrap = {}, ksim::DeviceOptions unit = {}) {
  ksim::SimOptions o;
  o.program_dir = FIRMLIFT_PROGRAM_DIR;
  o.bootstrap = bootstrap;
  o.device_unit = unit;
  auto sim = std::make_unique<ksim::Simulator>(o);
  std::string err;
  if (!sim->Start(&err)) {
    ADD_FAILURE() << err;
    return nullptr;
  }
  ::setenv("FIRMLIFT_COM_MAP", ("COM3=" + sim->DevicePath()).c_str(), 1);
  return sim;
}

TEST_F(SearchTest, FixedPortFindsBoardAndSendsPingProgram) {
  auto sim = StartBoard();
  ASSERT_TRUE(sim);
  Outcome out;
  {
    TKervoSucheThread t(plat::PortName::Com(3), Options());
    out = Run(t);
  }
  EXPECT_TRUE(out.found);
  EXPECT_FALSE(out.aborted);
  EXPECT_EQ(out.port, "Com3");
  EXPECT_NE(out.thread, std::this_thread::get_id());  // the handler ran on the search thread
  const ksim::Report report = sim->Snapshot();
  EXPECT_EQ(report.pings, 1u);
  EXPECT_TRUE(report.deviations.empty());
  const std::vector<std::string> expected = {
      "TKervoSucheThread.Create", "TKervoSucheThread.Execute", "TKervoSucheThread.ComTest Com3",
      "TKervoSucheThread.ComTest 0xD5 gelesen :-)", "TKervoSucheThread.ComTest PingProgramm geschrieben :-)",
      "TKervoSucheThread.Destroy"};
  EXPECT_EQ(LogLines(), expected);
}

TEST_F(SearchTest, ADevicePathIsProbedAsItStands) {
  auto sim = StartBoard();
  ASSERT_TRUE(sim);
  ::unsetenv("FIRMLIFT_COM_MAP");
  char tmpl[] = "/tmp/flbyidXXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string link = std::string(tmpl) + "/usb-Kervo_Sim_KV0001-if00-port0";
  ASSERT_EQ(::symlink(sim->DevicePath().c_str(), link.c_str()), 0);
  Outcome out;
  {
    TKervoSucheThread t(plat::PortName::Parse(link), Options());
    out = Run(t);
  }
  ::unlink(link.c_str());
  ::rmdir(tmpl);
  EXPECT_TRUE(out.found);
  EXPECT_EQ(out.port, link);
  EXPECT_EQ(sim->Snapshot().pings, 1u);
}

TEST_F(SearchTest, SilentBoardIsNotFoundAfterTheAttempts) {
  ksim::BootstrapOptions silent;
  silent.ignore_sync = -1;
  auto sim = StartBoard(silent);
  ASSERT_TRUE(sim);
  TKervoSucheThread t(plat::PortName::Com(3), Options(3));
  const Outcome out = Run(t);
  EXPECT_FALSE(out.found);
  EXPECT_FALSE(out.aborted);
  EXPECT_EQ(sim->Snapshot().pings, 0u);
  const auto l = LogLines();
  EXPECT_EQ(std::count(l.begin(), l.end(), "TKervoSucheThread.ComTest Com3"), 3);
}

// The unit was read in normal mode first, so it is on when the search starts:
// it answers every probe for a minute. What it said then is no answer of the
// ROM loader and holds none up: once in its programming mode it is found at
// once, and the time left shown never ran ahead of the clock.
TEST_F(SearchTest, AUnitLongInNormalModeIsFoundAtOnceInItsProgrammingMode) {
  ksim::DeviceOptions on;
  on.start = ksim::DeviceOptions::Start::kOn;
  on.factory_firmware = ksim::FirmwareVersion{0, 9, 0};
  auto sim = StartBoard({}, on);
  ASSERT_TRUE(sim);
  search::SearchOptions o = Options();
  o.pause = 150ms;  // the real pause: the countdown is checked against the clock
  using Clock = std::chrono::steady_clock;
  std::mutex mu;
  std::vector<std::pair<Clock::time_point, std::chrono::seconds>> shown;
  o.on_attempt = [&](int, int, std::chrono::seconds left) {
    std::lock_guard lock(mu);
    shown.emplace_back(Clock::now(), left);
  };
  std::promise<Clock::time_point> found;
  TKervoSucheThread t(plat::PortName::Com(3), std::move(o));
  t.Start([&](const TKervoSucheThread& s) { found.set_value(s.found() ? Clock::now() : Clock::time_point{}); });
  std::this_thread::sleep_for(60s);
  const Clock::time_point entered = Clock::now();
  sim->EnterProgrammingMode();
  auto f = found.get_future();
  ASSERT_EQ(f.wait_for(kWatchdog), std::future_status::ready) << "search did not end";
  const Clock::time_point at = f.get();
  ASSERT_NE(at, Clock::time_point{}) << "not found";
  EXPECT_LT(at - entered, 5s) << "found only after " << std::chrono::duration<double>(at - entered).count() << " s";
  t.Join();
  std::lock_guard lock(mu);
  ASSERT_GE(shown.size(), 2u);
  // The countdown may lag behind the clock (a busy machine), never run ahead of it.
  const auto counted = shown.front().second - shown.back().second;
  const auto passed = shown.back().first - shown.front().first;
  EXPECT_LE(counted, passed + 2s) << "counted " << counted.count() << " s in "
                                  << std::chrono::duration<double>(passed).count() << " s";
  EXPECT_EQ(sim->Snapshot().pings, 1u);
}

TEST_F(SearchTest, WrongAnswerIsRetriedWithAFreshSyncByte) {
  TKervoSucheThread t(plat::PortName::Com(7), FakeOptions());
  fake_->AnswerWhen({0x00}, {0xD4}, true);
  fake_->AnswerWhen({0x00, 0x00}, {0xD5});
  const Outcome out = Run(t);
  EXPECT_TRUE(out.found);
  EXPECT_EQ(out.port, "Com7");

  std::vector<std::vector<uint8_t>> writes;
  for (const auto& c : fake_->Calls(plat::FakeSerialCall::Write)) writes.push_back(c.bytes);
  const std::vector<uint8_t> ping(search::kPingProgram.begin(), search::kPingProgram.end());
  EXPECT_EQ(writes, (std::vector<std::vector<uint8_t>>{{0x00}, {0x00}, ping}));
  // Each attempt reopens the port with the probe settings, lines released.
  const auto opens = fake_->Calls(plat::FakeSerialCall::Open);
  ASSERT_EQ(opens.size(), 2u);
  for (const auto& c : opens) EXPECT_EQ(c.text, "Com7");
  for (const auto& c : fake_->Calls(plat::FakeSerialCall::Configure)) EXPECT_EQ(c.value, 57600);
  for (auto kind : {plat::FakeSerialCall::SetDtr, plat::FakeSerialCall::SetRts})
    for (const auto& c : fake_->Calls(kind)) EXPECT_EQ(c.value, 0);
  EXPECT_FALSE(fake_->IsOpen());  // closed after the ping program
}

// The one port the user named does not open by waiting: the search ends
// after the first attempt with the reason, instead of after all of them.
TEST_F(SearchTest, AFixedPortThatCannotOpenEndsTheSearchWithItsReason) {
  const plat::OpenResult failures[] = {
      {plat::OpenStatus::NotFound, "", "The serial port /dev/x does not exist."},
      {plat::OpenStatus::PermissionDenied, "", "No permission to open /dev/x. Add your user to the 'dialout' group"},
      {plat::OpenStatus::Busy, "", "The serial port /dev/x is in use by another program. It is held by minicom"},
      {plat::OpenStatus::UnknownPort, "", "COM3 is not mapped to a serial device."},
  };
  for (const plat::OpenResult& failure : failures) {
    SCOPED_TRACE(failure.message);
    search::SearchOptions o = FakeOptions(706);
    int attempts_shown = 0;
    o.on_attempt = [&](int number, int attempts, std::chrono::seconds left) {
      ++attempts_shown;
      EXPECT_EQ(number, 1);
      EXPECT_EQ(attempts, 706);
      EXPECT_GT(left.count(), 0);
    };
    TKervoSucheThread t(plat::PortName::Com(3), std::move(o));
    fake_->SetOpenResult(failure);
    const Outcome out = Run(t);
    EXPECT_FALSE(out.found);
    EXPECT_FALSE(out.aborted);
    EXPECT_EQ(t.failure(), failure.message);
    EXPECT_EQ(attempts_shown, 1);
    EXPECT_EQ(fake_->Calls(plat::FakeSerialCall::Open).size(), 1u);
  }
}

TEST_F(SearchTest, PortListCyclesWhenNoPortIsFixed) {
  TKervoSucheThread t(std::nullopt, FakeOptions(12));
  fake_->SetOpenResult({plat::OpenStatus::NotFound, "", "no such device"});
  const Outcome out = Run(t);
  EXPECT_FALSE(out.found);
  EXPECT_FALSE(out.aborted);
  std::vector<std::string> names;
  for (const auto& c : fake_->Calls(plat::FakeSerialCall::Open)) names.push_back(c.text);
  EXPECT_EQ(names, (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8",
                                             "COM9", "COM10", "COM1", "COM2"}));
}

TEST_F(SearchTest, PortErrorEndsTheSearch) {
  TKervoSucheThread t(plat::PortName::Com(4), FakeOptions());
  fake_->FailWrites(true);
  const Outcome out = Run(t);
  EXPECT_FALSE(out.found);
  EXPECT_FALSE(out.aborted);
  EXPECT_EQ(fake_->Calls(plat::FakeSerialCall::Open).size(), 1u);
  EXPECT_TRUE(Logged("error: TKervoSucheThread.ComTest: writing to Com4 failed"));
}

TEST_F(SearchTest, TerminateEndsThePauseAtOnce) {
  search::SearchOptions o = FakeOptions();
  o.pause = std::chrono::hours(1);  // only a woken wait can end this
  TKervoSucheThread t(plat::PortName::Com(3), std::move(o));
  const Outcome out = Run(t, [&] {
    // Most likely inside the pause by now; either way the search must end.
    WaitLogged("TKervoSucheThread.Execute");
    std::this_thread::sleep_for(50ms);
    t.RequestTerminate();
  });
  EXPECT_TRUE(out.aborted);
  EXPECT_FALSE(out.found);
  EXPECT_TRUE(fake_->Calls(plat::FakeSerialCall::Open).empty());
  EXPECT_TRUE(Logged("TKervoSucheThread.Execute [ABGEBROCHEN]"));
}

TEST_F(SearchTest, DestroyingARunningSearchEndsItWithoutTheHandler) {
  search::SearchOptions o = FakeOptions();
  o.pause = std::chrono::hours(1);
  std::atomic<bool> called{false};
  {
    TKervoSucheThread t(plat::PortName::Com(3), std::move(o));
    t.Start([&](const TKervoSucheThread&) { called = true; });
    WaitLogged("TKervoSucheThread.Execute");
  }
  EXPECT_FALSE(called);
  EXPECT_TRUE(Logged("TKervoSucheThread.Destroy"));
}

// The wizard's way: the handler hands the result to the GUI thread and
// waits; the GUI thread reads it and releases the search object there.
TEST_F(SearchTest, HandlerWaitsWhileTheWaitedThreadReleasesTheSearch) {
  auto t = std::make_unique<TKervoSucheThread>(plat::PortName::Com(5), FakeOptions(1));
  fake_->AnswerWhen({0x00}, {0xD5});
  // Shared with the handler, which outlives this test's wait for it.
  struct Handoff {
    std::mutex m;
    std::condition_variable cv;
    bool posted = false, handled = false;
  };
  auto h = std::make_shared<Handoff>();
  t->Start([h](const TKervoSucheThread&) {
    std::unique_lock lock(h->m);
    h->posted = true;
    h->cv.notify_all();
    h->cv.wait(lock, [&] { return h->handled; });  // like a blocking queued call
  });
  {
    std::unique_lock lock(h->m);
    ASSERT_TRUE(h->cv.wait_for(lock, kWatchdog, [&] { return h->posted; }));
  }
  EXPECT_TRUE(t->found());
  t->Join();  // returns at once: the handler runs
  t.reset();  // must not wait for the handler that waits for us
  {
    std::lock_guard lock(h->m);
    h->handled = true;
  }
  h->cv.notify_all();
  EXPECT_TRUE(Logged("TKervoSucheThread.Destroy"));
}

}  // namespace
