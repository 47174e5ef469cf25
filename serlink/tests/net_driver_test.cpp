// The network layer on a link to a scripted station over a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "serlink/net/net_driver.h"
#include "serlink/tests/support/pty_pair.h"

namespace serlink {
namespace {

using testing::PeerGives;
using testing::PeerTakes;
using Clock = std::chrono::steady_clock;

class Net : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("FIRMLIFT_COM_MAP", ("COM9=" + pty.slave_path()).c_str(), 1);
    net.settings().port = 9;
    net.settings().baud = 38400;
  }
  void TearDown() override {
    net.ShutDown(0xFF);
    ::unsetenv("FIRMLIFT_COM_MAP");
  }
  void Framed() {
    net.settings().raw_setting = false;
    ASSERT_EQ(net.Initialize(0, nullptr), net_result::kOk);
    ASSERT_FALSE(net.raw_mode());
  }
  // Polls as the command library does, until the status leaves 253.
  int PollStatus(int limit_ms = 10000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    int status = net.GetRxStatus();
    while (status == rx_status::kPending && Clock::now() < deadline) status = net.GetRxStatus();
    return status;
  }

  testing::PtyPair pty;
  LinkProcedure link;
  std::atomic<int> beeps{0};
  NetDriver net{link, [this] { ++beeps; }};
};

TEST_F(Net, RawModeIsForcedByModeBitWhateverTheSetting) {
  net.settings().raw_setting = false;
  ASSERT_EQ(net.Initialize(0x80, nullptr), net_result::kOk);
  EXPECT_TRUE(net.raw_mode());
  ASSERT_EQ(net.Initialize(0, nullptr), net_result::kOk);
  EXPECT_FALSE(net.raw_mode());
  // Kinds 1 and 2 keep the raw mode in force.
  ASSERT_EQ(net.Initialize(0x81, nullptr), net_result::kOk);
  EXPECT_FALSE(net.raw_mode());
}

TEST_F(Net, StatusIsNothingRegisteredAfterInitialiseAndShutdown) {
  ASSERT_EQ(net.Initialize(0x80, nullptr), net_result::kOk);
  EXPECT_EQ(net.GetRxStatus(), rx_status::kNothing);
  uint8_t buf[4];
  net.RecData(buf, 4, 2, 0);
  EXPECT_EQ(net.GetRxStatus(), rx_status::kPending);
  EXPECT_EQ(net.ShutDown(0xFE), net_result::kOk);
  EXPECT_EQ(net.GetRxStatus(), rx_status::kNothing);
}

TEST_F(Net, BadModesAreRefusedAndChangeNothing) {
  void* info = nullptr;
  ASSERT_EQ(net.Initialize(0x80, &info), net_result::kOk);
  ASSERT_EQ(info, &net.info());
  uint8_t buf[4];
  net.RecData(buf, 4, 2, 0);
  const uint32_t last_init = net.info().last_init_time;
  EXPECT_EQ(net.Initialize(3, nullptr), net_result::kBadMode);
  EXPECT_EQ(net.Initialize(0x83, nullptr), net_result::kBadMode);
  EXPECT_EQ(net.ShutDown(0), net_result::kBadMode);
  EXPECT_EQ(net.GetRxStatus(), rx_status::kPending);
  EXPECT_EQ(net.info().last_init_time, last_init);
  EXPECT_TRUE(link.IsInitialized());
}

TEST_F(Net, DriverRecordCountsInitialisations) {
  void* info = nullptr;
  ASSERT_EQ(net.Initialize(0x80, &info), net_result::kOk);
  const auto* record = static_cast<const DriverInfo*>(info);
  EXPECT_STREQ(record->name, "SERLNK");
  EXPECT_STREQ(record->description, "Serielle Punkt- zu Punkt-Verbindung");
  EXPECT_EQ(record->init_count, 0);
  net.Initialize(0x82, nullptr);
  net.Initialize(0x82, nullptr);
  net.Initialize(0x81, nullptr);
  EXPECT_EQ(record->init_count, 2);
  EXPECT_EQ(record->first_init_time, net.info().first_init_time);
}

TEST_F(Net, RawMessageArrivesInTheBuffer) {
  ASSERT_EQ(net.Initialize(0x80, nullptr), net_result::kOk);
  uint8_t buf[256] = {};
  ASSERT_EQ(net.RecData(buf, 256, 2, 5000), net_result::kOk);
  ASSERT_TRUE(PeerGives(pty, {0x55, 0x10, 0x02}));
  EXPECT_EQ(PollStatus(), rx_status::kArrived);
  EXPECT_EQ(buf[0], 0x55);
  EXPECT_EQ(buf[1], 0x10);
  EXPECT_EQ(buf[2], 0x02);
  EXPECT_EQ(net.GetRxStatus(), rx_status::kArrived);
  // The count tells a short message from a whole one; none before the next.
  EXPECT_EQ(net.RxCount(), 3);
  ASSERT_EQ(net.RecData(buf, 256, 2, 5000), net_result::kOk);
  EXPECT_EQ(net.RxCount(), -1);
}

TEST_F(Net, RawSendReturnsWhenAcknowledgedAndRecordsARate) {
  ASSERT_EQ(net.Initialize(0x80, nullptr), net_result::kOk);
  std::vector<uint8_t> msg(100, 0x33);
  auto sent = std::async(std::launch::async, [&] { return net.SendData(msg.data(), 100, 2); });
  ASSERT_TRUE(PeerTakes(pty, msg));
  EXPECT_EQ(sent.get(), net_result::kOk);
  EXPECT_GT(net.info().transfer_rate, 0);
}

TEST_F(Net, ExpiredLimitGives249AndTheStatusStays) {
  ASSERT_EQ(net.Initialize(0x80, nullptr), net_result::kOk);
  uint8_t buf[16];
  ASSERT_EQ(net.RecData(buf, 16, 2, 100), net_result::kOk);
  const auto start = Clock::now();
  EXPECT_EQ(PollStatus(), rx_status::kLimitExpired);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(net.GetRxStatus(), rx_status::kLimitExpired);
}

// A telegram that breaks on the line is sent again by the other station; the
// reception goes on until the receive limit, it does not fail at once.
TEST_F(Net, AReceptionBrokenOnTheLineWaitsForTheRepeat) {
  net.settings().char_delay_ms = 50;
  ASSERT_EQ(net.Initialize(0x80, nullptr), net_result::kOk);
  uint8_t buf[16] = {};
  ASSERT_EQ(net.RecData(buf, 16, 2, 5000), net_result::kOk);
  pty.Write(kStx);
  ASSERT_EQ(pty.Read(1), std::vector<uint8_t>{kDle});
  pty.Write('a');  // and then silence: the character delay runs out
  EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kNak});
  EXPECT_EQ(net.GetRxStatus(), rx_status::kPending);
  ASSERT_TRUE(PeerGives(pty, {'o', 'k'}));
  EXPECT_EQ(PollStatus(), rx_status::kArrived);
  EXPECT_EQ(std::string(buf, buf + 2), "ok");
}

// The other station gave up on its telegram (or went away while sending it):
// no repeat starts, and the wait ends after twice the acknowledgement time
// although the receive limit is none.
TEST_F(Net, ABrokenReceptionWhoseRepeatNeverComesFails) {
  net.settings().char_delay_ms = 50;
  net.settings().ack_delay_ms = 100;
  ASSERT_EQ(net.Initialize(0x80, nullptr), net_result::kOk);
  uint8_t buf[16] = {};
  ASSERT_EQ(net.RecData(buf, 16, 2, 0), net_result::kOk);
  pty.Write(kStx);
  ASSERT_EQ(pty.Read(1), std::vector<uint8_t>{kDle});
  pty.Write('a');
  EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kNak});
  EXPECT_EQ(PollStatus(), rx_status::kLimitExpired);
}

// A noisy line: the other station answers, but refuses every block of the
// link's attempts. It is there, so the message goes again; a station that
// stays silent is not asked twice.
TEST_F(Net, AMessageTheLinkGaveUpOnGoesAgainOnlyToAStationThatAnswers) {
  net.settings().ack_delay_ms = 100;
  net.settings().nak_wait_ms = 10;
  ASSERT_EQ(net.Initialize(0x80, nullptr), net_result::kOk);
  const std::vector<uint8_t> msg{0x05, 0x01};
  auto sent = std::async(std::launch::async, [&] { return net.SendData(msg.data(), 2, 2); });
  const std::vector<uint8_t> framed = testing::Framed(msg);
  for (int attempt = 0; attempt < 3; ++attempt) {  // the link's three attempts, each refused
    ASSERT_EQ(pty.Read(1), std::vector<uint8_t>{kStx});
    pty.Write(kDle);
    ASSERT_EQ(pty.Read(framed.size()), framed);
    pty.Write(kNak);
  }
  ASSERT_TRUE(PeerTakes(pty, msg));
  EXPECT_EQ(sent.get(), net_result::kOk);

  auto unanswered = std::async(std::launch::async, [&] { return net.SendData(msg.data(), 2, 2); });
  EXPECT_EQ(unanswered.get(), net_result::kFailed);
  EXPECT_EQ(pty.Read(4, 200), (std::vector<uint8_t>{kStx, kStx, kStx}));
}

// The other end hangs up (a simulator killed, an adapter pulled): the wait
// for a reply fails at once, and so does the next send.
TEST_F(Net, AHungUpLineFailsTheWaitAndTheSend) {
  ASSERT_EQ(net.Initialize(0x80, nullptr), net_result::kOk);
  uint8_t buf[16] = {};
  ASSERT_EQ(net.RecData(buf, 16, 2, 0), net_result::kOk);
  EXPECT_EQ(net.GetRxStatus(), rx_status::kPending);
  pty.HangUp();
  EXPECT_EQ(PollStatus(), rx_status::kFailed);
  const uint8_t msg[2] = {0x05, 0x00};
  EXPECT_EQ(net.SendData(msg, 2, 2), net_result::kFailed);
}

// The board's acknowledgement of a request arrives spoilt, so the request goes
// twice and draws two replies. The second copy comes while the next request
// waits in the buffer: it is dropped, the request goes on the line exactly as
// it was built, and its own answer is the one handed out.
TEST_F(Net, ASecondReplyNeverTouchesTheNextRequest) {
  struct Case {
    const char* name;
    bool before_send;  // the second copy is in before the next send starts
  } cases[] = {{"second reply before the next send", true}, {"second reply while the send waits", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> journal;
    const uint64_t dropped_before = net.stale_dropped();
    net.SetJournal([&](const std::string& text) { journal.push_back(text); });
    ASSERT_EQ(net.Initialize(0x80, nullptr), net_result::kOk);
    uint8_t buf[256] = {};
    const std::vector<uint8_t> base{0x0C, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00};
    ASSERT_EQ(net.RecData(buf, 256, 2, 5000), net_result::kOk);
    std::copy(base.begin(), base.end(), buf);
    auto sent = std::async(std::launch::async, [&] { return net.SendData(buf, 7, 2); });
    EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kStx});
    pty.Write(kDle);
    EXPECT_EQ(pty.Read(testing::Framed(base).size()), testing::Framed(base));
    pty.Write(0x00);  // the DLE, spoilt
    ASSERT_TRUE(PeerTakes(pty, base));
    EXPECT_EQ(sent.get(), net_result::kOk);
    ASSERT_TRUE(PeerGives(pty, {0x0C, 0x00}));
    EXPECT_EQ(PollStatus(), rx_status::kArrived);
    EXPECT_EQ(buf[0], 0x0C);

    std::vector<uint8_t> program{0x05, 0x00, 0xA2, 0x04, 0x00, 0xF0, 0x00};
    for (int i = 0; i < 240; ++i) program.push_back(static_cast<uint8_t>(i * 7));
    ASSERT_EQ(net.RecData(buf, 256, 2, 5000), net_result::kOk);
    std::copy(program.begin(), program.end(), buf);
    if (c.before_send) {
      ASSERT_TRUE(PeerGives(pty, {0x0C, 0x00}));
    }
    auto sent2 = std::async(std::launch::async, [&] { return net.SendData(buf, 247, 2); });
    if (!c.before_send) {
      EXPECT_TRUE(pty.Quiet(100));  // the host waits for the second copy
      ASSERT_TRUE(PeerGives(pty, {0x0C, 0x00}));
    }
    EXPECT_TRUE(PeerTakes(pty, program));
    EXPECT_EQ(sent2.get(), net_result::kOk);
    ASSERT_TRUE(PeerGives(pty, {0x05, 0x00}));
    EXPECT_EQ(PollStatus(), rx_status::kArrived);
    EXPECT_EQ(buf[0], 0x05);
    EXPECT_EQ(buf[1], 0x00);
    EXPECT_EQ(net.stale_dropped() - dropped_before, 1u);
    EXPECT_EQ(journal.size(), 1u);
    net.ShutDown(0xFF);
    net.SetJournal({});
  }
}

TEST_F(Net, ReceptionOnAClosedLinkIsRefusedInBothModes) {
  for (const int32_t mode : {0x80, 0x00}) {
    net.settings().raw_setting = false;
    ASSERT_EQ(net.Initialize(mode, nullptr), net_result::kOk);
    ASSERT_EQ(net.ShutDown(0xFF), net_result::kOk);
    uint8_t buf[16];
    EXPECT_EQ(net.RecData(buf, 16, 2, 0), net_result::kFailed);
    EXPECT_EQ(net.GetRxStatus(), rx_status::kFailed);  // a poller does not wait for nothing
    EXPECT_EQ(net.SendData(buf, 16, 2), net_result::kFailed);
  }
}

TEST_F(Net, FramedHeaderAnnouncesTypeAndLength) {
  Framed();
  std::vector<uint8_t> msg(300);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i);
  auto sent = std::async(std::launch::async, [&] { return net.SendData(msg.data(), 300, 2); });
  ASSERT_TRUE(PeerTakes(pty, {0x02, 0x2C, 0x01}));
  ASSERT_TRUE(PeerGives(pty, {0x00, 0x00}));  // accepted
  ASSERT_TRUE(PeerTakes(pty, msg));
  EXPECT_EQ(sent.get(), net_result::kOk);
}

TEST_F(Net, FramedRefusalFailsTheSend) {
  Framed();
  std::vector<uint8_t> msg(4, 1);
  auto sent = std::async(std::launch::async, [&] { return net.SendData(msg.data(), 4, 7); });
  ASSERT_TRUE(PeerTakes(pty, {0xFF, 0x04, 0x00}));  // an unknown type goes as 0xFF
  ASSERT_TRUE(PeerGives(pty, {0x00, 0xFF}));
  EXPECT_EQ(sent.get(), net_result::kFailed);
  EXPECT_TRUE(pty.Quiet(100));  // no data telegram followed
}

TEST_F(Net, FramedMessageArrivesAfterHeaderAndAnswer) {
  Framed();
  uint8_t buf[8] = {};
  ASSERT_EQ(net.RecData(buf, 8, 2, 5000), net_result::kOk);
  auto status = std::async(std::launch::async, [&] { return PollStatus(); });
  ASSERT_TRUE(PeerGives(pty, {0x02, 0x05, 0x00}));
  ASSERT_TRUE(PeerTakes(pty, {0x00, 0x00}));
  ASSERT_TRUE(PeerGives(pty, {1, 2, 3, 4, 5}));
  EXPECT_EQ(status.get(), rx_status::kArrived);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

struct RefusedHeader {
  const char* name;
  std::vector<uint8_t> header;
  int status;
};
void PrintTo(const RefusedHeader& c, std::ostream* os) { *os << c.name; }

class FramedRefusal : public Net, public ::testing::WithParamInterface<RefusedHeader> {};

TEST_P(FramedRefusal, AnswersRefusalAndReportsWhy) {
  Framed();
  uint8_t buf[10];
  ASSERT_EQ(net.RecData(buf, 10, 2, 5000), net_result::kOk);
  auto status = std::async(std::launch::async, [&] { return PollStatus(); });
  ASSERT_TRUE(PeerGives(pty, GetParam().header));
  ASSERT_TRUE(PeerTakes(pty, {0x00, 0xFF}));
  EXPECT_EQ(status.get(), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Net, FramedRefusal,
                         ::testing::Values(RefusedHeader{"longer_than_buffer", {0x02, 11, 0}, rx_status::kTooLong},
                                           RefusedHeader{"other_type", {0x01, 4, 0}, rx_status::kTypeMismatch}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Net, SendLockWaitsTheFullLockTimeAndBeeps) {
  net.settings().send_lock_ms = 100;
  net.settings().beep = true;
  ASSERT_EQ(net.Initialize(0x80, nullptr), net_result::kOk);
  std::vector<uint8_t> msg{1, 2};
  auto sent = std::async(std::launch::async, [&] {
    const int first = net.SendData(msg.data(), 2, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return first + net.SendData(msg.data(), 2, 2);
  });
  ASSERT_TRUE(PeerTakes(pty, msg));
  const auto first_done = Clock::now();
  ASSERT_TRUE(PeerTakes(pty, msg));
  // 30 ms apart, then the whole 100 ms: at least 130 ms between them.
  EXPECT_GE(Clock::now() - first_done, std::chrono::milliseconds(130));
  EXPECT_EQ(sent.get(), 0);
  EXPECT_GE(beeps.load(), 1);
}

}  // namespace
}  // namespace serlink
