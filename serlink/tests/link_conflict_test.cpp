// Both stations ask for the line at once: the low-priority station gives way
// and receives first, the high-priority one waits for its DLE.
#include <chrono>
#include <string>
#include <thread>

#include "link_fixture.h"

namespace serlink {
namespace {

using testing::Framed;
using Clock = std::chrono::steady_clock;

class Conflict : public LinkOnPty {
 protected:
  void Start(uint8_t priority) {
    Open(TestSettings(priority));
    ASSERT_EQ(link.Receive(&rx), link_result::kOk);
    sent = SendAsync(tx);
    ASSERT_EQ(pty.Read(1), std::vector<uint8_t>{kStx});
    pty.Write(kStx);  // ours crossed theirs
  }
  void PeerSendsXy() {
    EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kDle});
    pty.Write(Framed({'X', 'Y'}));
    EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kDle});
    EXPECT_TRUE(FlagsBecome(rx, ecb_flag::kDone));
    EXPECT_EQ(std::string(rx_buf, rx_buf + 2), "XY");
  }
  void PeerTakesAb() {
    pty.Write(kDle);
    const std::vector<uint8_t> framed = Framed({'A', 'B'});
    EXPECT_EQ(pty.Read(framed.size()), framed);
    pty.Write(kDle);
    EXPECT_EQ(sent.get(), link_result::kOk);
  }

  uint8_t rx_buf[8] = {};
  Ecb rx{rx_buf, 8};
  std::vector<uint8_t> tx_data{'A', 'B'};
  Ecb tx{tx_data.data(), 2};
  std::future<int> sent;
};

TEST_F(Conflict, LowPriorityReceivesFirstThenSends) {
  Start(0);
  // The high-priority peer repeats its STX until it gets the line, as it does
  // after its own acknowledge delay.
  std::vector<uint8_t> answer;
  for (int i = 0; i < 10 && answer.empty(); ++i) {
    pty.Write(kStx);
    answer = pty.Read(1, 300);
  }
  ASSERT_EQ(answer, std::vector<uint8_t>{kDle});
  pty.Write(Framed({'X', 'Y'}));
  EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kDle});
  EXPECT_TRUE(FlagsBecome(rx, ecb_flag::kDone));
  // Only now does our station ask for the line again.
  EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kStx});
  PeerTakesAb();
  EXPECT_EQ(tx.flags, ecb_flag::kDone);
}

// A high-priority station that crosses our STX and then falls silent does not
// hold our sender for ever: the yield lapses and our STX comes again.
TEST_F(Conflict, LowPriorityYieldLapsesWhenTheOtherStationFallsSilent) {
  const auto crossed = Clock::now();
  Start(0);
  EXPECT_EQ(pty.Read(1, 10000), std::vector<uint8_t>{kStx});
  EXPECT_GE(Clock::now() - crossed, std::chrono::milliseconds(2000));  // 2 x QVZ
  PeerTakesAb();
  EXPECT_EQ(tx.flags, ecb_flag::kDone);
}

TEST_F(Conflict, HighPriorityWaitsForDleAndSendsFirst) {
  const auto crossed = Clock::now();
  Start(1);
  // The low-priority peer gives way and waits; our station repeats its STX
  // after the acknowledge delay.
  EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kStx});
  EXPECT_GE(Clock::now() - crossed, std::chrono::milliseconds(1000));
  PeerTakesAb();
  EXPECT_EQ(tx.flags, ecb_flag::kDone | ecb_flag::kTimeOut);
  pty.Write(kStx);
  PeerSendsXy();
}

// Two links on the two ends of one line, each sending to the other at once.
TEST(TwoStations, CrossingTelegramsAllArrive) {
  testing::PtyPair pty;
  LinkProcedure high, low;
  auto slave = plat::CreateSerialPort();
  ASSERT_TRUE(slave->Open(pty.slave_path()).ok());
  LinkSettings s = TestSettings(1);
  s.ack_delay_ms = 200;
  ASSERT_EQ(high.Initialize(s, std::move(slave)), link_result::kOk);
  s.priority = 0;
  ASSERT_EQ(low.Initialize(s, pty.MasterPort()), link_result::kOk);

  for (int round = 0; round < 5; ++round) {
    uint8_t at_high[300] = {}, at_low[300] = {};
    Ecb rx_high{at_high, 300}, rx_low{at_low, 300};
    high.Receive(&rx_high);
    low.Receive(&rx_low);
    std::vector<uint8_t> to_low = Bytes(200, 1), to_high = Bytes(250, 9);
    Ecb tx_high{to_low.data(), 200}, tx_low{to_high.data(), 250, 0, 100};
    // A send that finds its receiver busy is refused untouched; try again.
    auto send = [](LinkProcedure& link, Ecb& ecb) {
      int r = link.Send(&ecb);
      for (int i = 0; i < 100 && r == link_result::kFailed && ecb.flags == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        r = link.Send(&ecb);
      }
      return r;
    };
    auto a = std::async(std::launch::async, [&] { return send(high, tx_high); });
    auto b = std::async(std::launch::async, [&] { return send(low, tx_low); });
    ASSERT_EQ(a.get(), link_result::kOk) << "round " << round;
    ASSERT_EQ(b.get(), link_result::kOk) << "round " << round;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while ((high.Flags(&rx_high) != ecb_flag::kDone || low.Flags(&rx_low) != ecb_flag::kDone) &&
           Clock::now() < deadline)
      high.WaitForEvent(high.EventCount(), 20);
    ASSERT_EQ(low.Flags(&rx_low), ecb_flag::kDone);
    ASSERT_EQ(high.Flags(&rx_high), ecb_flag::kDone);
    EXPECT_EQ(std::vector<uint8_t>(at_low, at_low + 200), to_low);
    EXPECT_EQ(std::vector<uint8_t>(at_high, at_high + 250), to_high);
  }
  low.Shutdown();
  high.Shutdown();
}

}  // namespace
}  // namespace serlink
