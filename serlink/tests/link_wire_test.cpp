// The link procedure on a pseudo-terminal, byte for byte against a scripted
// station on the other end.
#include <chrono>

#include "link_fixture.h"

namespace serlink {
namespace {

using testing::Framed;
using Clock = std::chrono::steady_clock;

TEST_F(LinkOnPty, SendsDoubledDleAndItsBcc) {
  Open(TestSettings());
  std::vector<uint8_t> data{0x41, 0x10, 0x42};
  Ecb ecb{data.data(), 3};
  auto sent = SendAsync(ecb);
  EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kStx});
  pty.Write(kDle);
  EXPECT_EQ(pty.Read(7), (std::vector<uint8_t>{0x41, 0x10, 0x10, 0x42, 0x10, 0x03, 0x10}));
  pty.Write(kDle);
  EXPECT_EQ(sent.get(), link_result::kOk);
  EXPECT_EQ(ecb.flags, ecb_flag::kDone);
}

// 1500 bytes with block size 1024: one block ending ETB, one ending ETX.
class LongTelegram : public LinkOnPty {
 protected:
  void SetUp() override {
    Open(TestSettings());
    ecb = Ecb{data.data(), 1500, 0, 1024};
  }
  void ExpectBlock(size_t from, size_t count, bool last) {
    EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kStx});
    pty.Write(kDle);
    const std::vector<uint8_t> framed = Framed(Slice(data, from, count), last);
    EXPECT_EQ(pty.Read(framed.size()), framed);
  }
  std::vector<uint8_t> data = Bytes(1500, 7);
  Ecb ecb;
};

TEST_F(LongTelegram, GoesAsTwoBlocks) {
  auto sent = SendAsync(ecb);
  ExpectBlock(0, 1024, false);
  pty.Write(kDle);
  ExpectBlock(1024, 476, true);
  pty.Write(kDle);
  EXPECT_EQ(sent.get(), link_result::kOk);
  EXPECT_EQ(ecb.flags, ecb_flag::kDone);
}

TEST_F(LongTelegram, NakAfterSecondBccRepeatsOnlyThatBlock) {
  auto sent = SendAsync(ecb);
  ExpectBlock(0, 1024, false);
  pty.Write(kDle);
  ExpectBlock(1024, 476, true);
  pty.Write(kNak);
  ExpectBlock(1024, 476, true);
  pty.Write(kDle);
  EXPECT_EQ(sent.get(), link_result::kOk);
  EXPECT_EQ(ecb.flags, ecb_flag::kDone);
}

TEST_F(LongTelegram, NakToStxRestartsFromTheFirstByte) {
  auto sent = SendAsync(ecb);
  ExpectBlock(0, 1024, false);
  pty.Write(kDle);
  EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kStx});
  const auto nak_at = Clock::now();
  pty.Write(kNak);
  ExpectBlock(0, 1024, false);  // after the NAK wait
  EXPECT_GE(Clock::now() - nak_at, std::chrono::milliseconds(150));
  pty.Write(kDle);
  ExpectBlock(1024, 476, true);
  pty.Write(kDle);
  EXPECT_EQ(sent.get(), link_result::kOk);
  EXPECT_EQ(ecb.flags, ecb_flag::kDone | ecb_flag::kNakSeen);
}

TEST_F(LinkOnPty, GivesUpAfterThreeUnansweredStx) {
  LinkSettings s = TestSettings();
  s.ack_delay_ms = 100;
  Open(s);
  std::vector<uint8_t> data{1, 2};
  Ecb ecb{data.data(), 2};
  auto sent = SendAsync(ecb);
  EXPECT_EQ(pty.Read(3), (std::vector<uint8_t>{kStx, kStx, kStx}));
  EXPECT_EQ(sent.get(), link_result::kFailed);
  EXPECT_EQ(ecb.flags, ecb_flag::kTimeOut | ecb_flag::kExhausted);
  EXPECT_TRUE(pty.Quiet(100));
}

// A spoilt or missing answer is a failed attempt: the telegram goes again
// from its STX. After the block check such an answer leaves the telegram's
// arrival in doubt, which the sender reports.
TEST_F(LinkOnPty, SpoiltOrMissingAnswersAreRepeatedAttempts) {
  struct Case {
    const char* name;
    bool after_bcc;      // the fault hits the answer to the block check, not to the STX
    int answer;          // -1: none
    uint16_t flags;      // of the telegram sent on the second attempt
    int repeats_in_doubt;
  } cases[] = {
      {"spoilt answer to STX", false, 0x00, ecb_flag::kDone | ecb_flag::kUnexpected, 0},
      {"spoilt answer to BCC", true, 0x00, ecb_flag::kDone | ecb_flag::kUnexpected, 1},
      {"no answer to BCC", true, -1, ecb_flag::kDone | ecb_flag::kTimeOut, 1},
  };
  LinkSettings s = TestSettings();
  s.ack_delay_ms = 100;
  Open(s);
  std::vector<uint8_t> data{1, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ecb ecb{data.data(), 2};
    auto sent = SendAsync(ecb);
    EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kStx});
    if (c.after_bcc) {
      pty.Write(kDle);
      EXPECT_EQ(pty.Read(5), Framed(data));
    }
    if (c.answer >= 0) pty.Write(static_cast<uint8_t>(c.answer));
    // The peer's receiver forgets the broken attempt before the next STX.
    EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kStx});
    pty.Write(kDle);
    EXPECT_EQ(pty.Read(5), Framed(data));
    pty.Write(kDle);
    EXPECT_EQ(sent.get(), link_result::kOk);
    EXPECT_EQ(ecb.flags, c.flags);
    EXPECT_EQ(link.RepeatsInDoubt(), c.repeats_in_doubt);
  }
}

// A station that stood still reads the STXs it missed late: it answers the
// first with DLE and takes the next as data. A DLE after an unanswered STX is
// therefore not trusted; the telegram starts again once that station's
// receiver has given up.
TEST_F(LinkOnPty, ADleAfterAnUnansweredStxStartsTheTelegramAgain) {
  LinkSettings s = TestSettings();
  s.ack_delay_ms = 100;
  s.char_delay_ms = 50;
  Open(s);
  std::vector<uint8_t> data{1, 2};
  Ecb ecb{data.data(), 2};
  auto sent = SendAsync(ecb);
  EXPECT_EQ(pty.Read(2), (std::vector<uint8_t>{kStx, kStx}));  // the first had no answer
  pty.Write(kDle);
  EXPECT_TRUE(pty.Quiet(100));  // no data after the doubtful DLE
  EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kStx});
  pty.Write(kDle);
  EXPECT_EQ(pty.Read(5), testing::Framed(data));
  pty.Write(kDle);
  EXPECT_EQ(sent.get(), link_result::kOk);
}

TEST_F(LinkOnPty, ASpoiltAnswerOnEveryAttemptExhaustsThem) {
  LinkSettings s = TestSettings();
  s.ack_delay_ms = 100;
  Open(s);
  std::vector<uint8_t> data{1};
  Ecb ecb{data.data(), 1};
  auto sent = SendAsync(ecb);
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kStx});
    pty.Write('x');
  }
  EXPECT_EQ(sent.get(), link_result::kFailed);
  EXPECT_EQ(ecb.flags, ecb_flag::kUnexpected | ecb_flag::kExhausted);
  EXPECT_TRUE(pty.Quiet(100));
}

// The peer took the block but its DLE was lost, and it already sends its
// reply: the STX stands for the acknowledgement, and the reply is received.
TEST_F(LinkOnPty, AnStxAfterTheBlockCheckAcknowledgesItAndStartsTheReply) {
  Open(TestSettings());
  uint8_t buf[8] = {};
  Ecb rx{buf, 8};
  ASSERT_EQ(link.Receive(&rx), link_result::kOk);
  std::vector<uint8_t> data{0x0C, 0x00};
  Ecb tx{data.data(), 2};
  auto sent = SendAsync(tx);
  EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kStx});
  pty.Write(kDle);
  EXPECT_EQ(pty.Read(5), Framed(data));
  pty.Write(kStx);
  EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kDle});
  EXPECT_EQ(sent.get(), link_result::kOk);
  EXPECT_EQ(link.RepeatsInDoubt(), 0);
  pty.Write(Framed({0x0C, 0x00}));
  EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kDle});
  ASSERT_TRUE(FlagsBecome(rx, ecb_flag::kDone));
  EXPECT_EQ(buf[0], 0x0C);
}

TEST_F(LinkOnPty, ReceivesIntoTheHeadEcbAndCallsItsCompletion) {
  Open(TestSettings());
  static std::atomic<int> completions{0};
  completions = 0;
  uint8_t buf[3] = {};
  Ecb ecb{buf, 3};
  ecb.completion = [](Ecb*) { ++completions; };
  ASSERT_EQ(link.Receive(&ecb), link_result::kOk);
  EXPECT_EQ(link.CurrentEcb(), &ecb);
  pty.Write(kStx);
  EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kDle});
  pty.Write(Framed({'x', 'y', 'z'}));
  EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kDle});
  ASSERT_TRUE(FlagsBecome(ecb, ecb_flag::kDone));
  EXPECT_EQ(link.Count(&ecb), 3);
  EXPECT_EQ(std::string(buf, buf + 3), "xyz");
  // The completion follows the flags.
  for (int i = 0; i < 100 && completions == 0; ++i) link.WaitForEvent(link.EventCount(), 50);
  EXPECT_EQ(completions.load(), 1);
  EXPECT_EQ(link.CurrentEcb(), nullptr);
}

TEST_F(LinkOnPty, FourthDataByteIntoThreeByteBufferIsRefused) {
  Open(TestSettings());
  uint8_t buf[3] = {};
  Ecb ecb{buf, 3};
  ASSERT_EQ(link.Receive(&ecb), link_result::kOk);
  pty.Write(kStx);
  EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kDle});
  pty.Write({'a', 'b', 'c'});
  EXPECT_TRUE(pty.Quiet(50));
  pty.Write('d');
  EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kNak});
  EXPECT_TRUE(FlagsBecome(ecb, ecb_flag::kOverflow | ecb_flag::kFailed));
}

TEST_F(LinkOnPty, GapLongerThanCharacterDelayEndsTheReception) {
  LinkSettings s = TestSettings();
  s.char_delay_ms = 50;
  Open(s);
  uint8_t buf[8] = {};
  Ecb ecb{buf, 8};
  ASSERT_EQ(link.Receive(&ecb), link_result::kOk);
  pty.Write(kStx);
  EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kDle});
  const auto last_char = Clock::now();
  pty.Write('a');
  EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kNak});
  EXPECT_GE(Clock::now() - last_char, std::chrono::milliseconds(50));
  EXPECT_TRUE(FlagsBecome(ecb, ecb_flag::kFailed | ecb_flag::kTimeOut));
}

TEST_F(LinkOnPty, SendIsRefusedWhileTheReceiverIsBusy) {
  Open(TestSettings());
  uint8_t buf[8] = {};
  Ecb rx{buf, 8};
  ASSERT_EQ(link.Receive(&rx), link_result::kOk);
  pty.Write(kStx);
  EXPECT_EQ(pty.Read(1), std::vector<uint8_t>{kDle});
  std::vector<uint8_t> data{1};
  Ecb tx{data.data(), 1};
  EXPECT_EQ(link.Send(&tx), link_result::kFailed);
  EXPECT_TRUE(pty.Quiet(50));  // nothing went on the line
}

TEST_F(LinkOnPty, ShutdownCompletesQueuedEcbsAndRefusesFurtherCalls) {
  Open(TestSettings());
  static std::atomic<int> completions{0};
  completions = 0;
  uint8_t buf[2];
  Ecb a{buf, 2}, b{buf, 2};
  a.completion = b.completion = [](Ecb*) { ++completions; };
  link.Receive(&a);
  link.Receive(&b);
  EXPECT_EQ(link.Shutdown(), link_result::kOk);
  EXPECT_EQ(completions.load(), 2);
  EXPECT_EQ(link.CurrentEcb(), nullptr);
  EXPECT_EQ(link.Send(&a), link_result::kNotInitialised);
  EXPECT_EQ(link.Receive(&a), link_result::kNotInitialised);
}

// Each field's first invalid value gives its code; earlier fields win.
struct InitCase {
  const char* name;
  void (*change)(LinkSettings&);
  int result;
};
const InitCase kInitCases[] = {
    {"baud_115200", [](LinkSettings& s) { s.baud = 115200; }, 252},
    {"baud_4799", [](LinkSettings& s) { s.baud = 4799; }, 252},
    {"reserved1_3", [](LinkSettings& s) { s.reserved1 = 3; }, 251},
    {"reserved2_3", [](LinkSettings& s) { s.reserved2 = 3; }, 250},
    {"priority_2", [](LinkSettings& s) { s.priority = 2; }, 249},
    {"attempts_0", [](LinkSettings& s) { s.attempts = 0; }, 248},
    {"attempts_11", [](LinkSettings& s) { s.attempts = 11; }, 248},
    {"char_delay_1001", [](LinkSettings& s) { s.char_delay_ms = 1001; }, 247},
    {"ack_delay_0", [](LinkSettings& s) { s.ack_delay_ms = 0; }, 246},
    {"ack_delay_6001", [](LinkSettings& s) { s.ack_delay_ms = 6001; }, 246},
    {"nak_wait_3001", [](LinkSettings& s) { s.nak_wait_ms = 3001; }, 245},
    {"baud_before_attempts", [](LinkSettings& s) { s.baud = 115200, s.attempts = 0; }, 252},
    {"reserved2_before_nak_wait", [](LinkSettings& s) { s.reserved2 = 9, s.nak_wait_ms = 0; }, 250},
    {"unmapped_port", [](LinkSettings& s) { s.port = 250; }, 253},
    {"limits_are_valid", [](LinkSettings& s) { s = {7, 57600, 2, 2, 0, 10, 1000, 6000, 3000}; }, 0},
};

void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class InitChecks : public ::testing::TestWithParam<InitCase> {};

TEST_P(InitChecks, InOrder) {
  testing::PtyPair pty;
  // COM7 is the pseudo-terminal; the link opens it by its COM name.
  ::setenv("FIRMLIFT_COM_MAP", ("COM7=" + pty.slave_path()).c_str(), 1);
  LinkSettings s = TestSettings();
  s.port = 7;
  GetParam().change(s);
  LinkProcedure link;
  EXPECT_EQ(link.Initialize(s), GetParam().result);
  EXPECT_EQ(link.IsInitialized(), GetParam().result == 0);
  ::unsetenv("FIRMLIFT_COM_MAP");
}

INSTANTIATE_TEST_SUITE_P(Link, InitChecks, ::testing::ValuesIn(kInitCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(LinkRecord, Bit15OfThePortIsIgnored) {
  InitRecord r{};
  r.port = 0x8003;
  r.baud = 9600;
  EXPECT_EQ(SettingsFromRecord(r).port, 3u);
}

}  // namespace
}  // namespace serlink
