// The command exchange: arm times, passes and re-registration per command.
#include "cmd/protocol/exchange.h"
#include "net_fixture.h"

using namespace hlvcmd;

namespace {

// Drives Exchange over the scripted network library and compares the log of network calls it
// leaves. A test puts the command byte into the shared State's exchange buffer, queues a reply
// with the statuses the library is to answer, and calls Exchange with the request length. The
// reply comes back in that same buffer. The log fixes the order of calls and their time limits, so
// a change of either in the exchange shows up here.
class ExchangeTest : public cmdtest::NetFixture {};

TEST_F(ExchangeTest, EachCommandUsesItsArmTimePassesAndPassBody) {
  struct Case {
    uint8_t command;
    // Answered one per status call, the last one repeating: {251} never ends, {251, 0} succeeds at
    // the second look. A 253 is polled again and leaves no line in the log.
    std::vector<int32_t> statuses;
    int32_t code;
    // The first RecData line carries the arm time, the later lines the body of each pass. Command
    // 0x05 with an endless 251 makes three passes and then fails. 0x08 gives up after two and so
    // never sees its 0, while 0xF3 ends at its first 251.
    const char* log;
  } cases[] = {
      {0x01, {253, 0}, 0, "RecData 0\nSend 1\nRestart 5000\nStatus 0\n"},
      {0x0F, {251, 0}, 0,
       "RecData 40000\nSend 1\nRestart 5000\nStatus 251\nRecData 5000\nRestart 5000\n"
       "Restart 5000\nStatus 0\n"},
      {0x05, {251}, rc::kNetworkReceiveFailed,
       "RecData 40000\nSend 1\n"
       "Restart 5000\nStatus 251\nRecData 5000\nRestart 5000\n"
       "Restart 5000\nStatus 251\nRecData 5000\nRestart 5000\n"
       "Restart 5000\nStatus 251\nRecData 5000\nRestart 5000\n"},
      {0x07, {249}, rc::kNetworkReceiveFailed, "RecData 40000\nSend 1\nRestart 40000\nStatus 249\n"},
      {0x03, {251, 0}, 0,
       "RecData 100000\nSend 1\nRestart 40000\nStatus 251\nRecData 40000\nRestart 40000\nRestart 40000\n"
       "Restart 40000\nStatus 0\nRestart 40000\n"},
      {0x09, {251, 0}, 0,
       "RecData 40000\nSend 1\nRecData 100000\nRestart 10000\nStatus 251\nRestart 10000\nRecData 100000\n"
       "Restart 10000\nStatus 0\nRestart 10000\n"},
      {0xF7, {251, 0}, 0,
       "RecData 40000\nSend 1\nRecData 100000\nRestart 20000\nStatus 251\nRestart 10000\n"
       "RecData 100000\nRestart 20000\nStatus 0\nRestart 10000\n"},
      {0xF9, {0}, 0, "RecData 40000\nSend 1\nRecData 100000\nRestart 10000\nStatus 0\nRestart 10000\n"},
      {0xF3, {251}, rc::kNetworkReceiveFailed, "RecData 100000\nSend 1\nRestart 10000\nStatus 251\n"},
      {0x08, {251, 251, 0}, rc::kNetworkReceiveFailed,
       "RecData 0\nSend 1\nRestart 5000\nStatus 251\nRecData 5000\nRestart 5000\n"
       "Restart 5000\nStatus 251\nRecData 5000\nRestart 5000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "command 0x" << std::hex << int{c.command});
    State& s = TheState();
    // Has to be queued before the exchange, as the send takes it from the queue. It names the
    // command itself, since a reply to another command would be dropped.
    net.Reply({c.command, 0}, c.statuses);
    // The log runs on through all the cases, so only what is added after this point belongs to
    // this one.
    std::string before = net.Log();
    s.exchange[0] = c.command;
    EXPECT_EQ(Exchange(s, 1).code, c.code);
    EXPECT_EQ(net.Log().substr(before.size()), c.log);
  }
}

TEST_F(ExchangeTest, FailuresOfTheTransportGiveTheirCodes) {
  struct Case {
    const char* function;
    // Which call of the function fails, counted from 1. The second NetRecData is the registration
    // made again after a 251.
    int32_t nth;
    int32_t code;
    // Tells the two NetRecData failures apart, which give the same code.
    ExchangeStep step;
  } cases[] = {
      {"NetRecData", 1, rc::kNetworkReceiveFailed, ExchangeStep::kRegister},
      {"NetSendData", 1, rc::kNetworkSendFailed, ExchangeStep::kSend},
      {"NetRecData", 2, rc::kNetworkReceiveFailed, ExchangeStep::kReregister},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    cmdtest::FakeNet fresh;  // resets the script
    fresh.Fail(c.function, c.nth, 250);
    // The 251 forces a second pass. With an immediate 0 there would be no second NetRecData for
    // the last case to fail.
    fresh.Reply({0x0B, 0}, {251, 0});
    State& s = TheState();
    s.exchange[0] = 0x0B;
    ExchangeResult r = Exchange(s, 1);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.step, c.step);
  }
}

// A reply to an earlier request (it came after its own exchange had ended)
// is no answer: the exchange drops it and waits on for the answer.
TEST_F(ExchangeTest, AReplyForAnotherCommandIsDroppedAndTheAnswerAwaited) {
  struct Case {
    std::vector<uint8_t> first;
    std::vector<uint8_t> answer;  // what the exchange ends with
    const char* log;
  } cases[] = {
      {{0x0C, 0x00}, {0x05, 0x00}, "RecData 40000\nSend 1\nRestart 5000\nStatus 0\nRecData 5000\nRestart 5000\nStatus 0\n"},
      {{0xEE, 0x05}, {0xEE, 0x05}, "RecData 40000\nSend 1\nRestart 5000\nStatus 0\n"},  // command unknown: an answer
      {{0x05, 0x21}, {0x05, 0x21}, "RecData 40000\nSend 1\nRestart 5000\nStatus 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "first reply 0x" << std::hex << int{c.first[0]});
    cmdtest::FakeNet fresh;
    fresh.Reply(c.first);
    // Handed out only when the buffer is registered again after the first reply was taken. The
    // first case gets there because 0x0C is not the command sent; the other two end at their first
    // reply and leave this one unread.
    fresh.Following({0x05, 0x00});
    State& s = TheState();
    s.exchange[0] = 0x05;
    EXPECT_EQ(Exchange(s, 1).code, 0);
    EXPECT_EQ(std::vector<uint8_t>(s.exchange, s.exchange + 2), c.answer);
    EXPECT_EQ(fresh.Log(), c.log);
  }
}

TEST_F(ExchangeTest, WithoutANetworkLibraryNothingIsCalled) {
  State& s = TheState();
  s.net.Release();
  s.exchange[0] = 0x0F;
  EXPECT_EQ(Exchange(s, 1).code, rc::kNetworkDllNotFound);
  EXPECT_EQ(net.Log(), "");
}

TEST_F(ExchangeTest, ALibraryWithoutTheExchangeExportsIsRefused) {
  State& s = TheState();
  // The load itself succeeds, so the missing exports come to light only in Exchange, with a code
  // other than that for no library at all.
  ASSERT_TRUE(s.net.Load(plat::DirectoryOf(plat::ExecutablePath()) + "/NoNet.so"));
  s.exchange[0] = 0x0F;
  EXPECT_EQ(Exchange(s, 1).code, rc::kNetworkDllError);
}

}  // namespace
