/*
 * Scripts a serial port in memory and checks what code under test would see: a log of calls with
 * ticks, replies triggered by written bytes, blocking reads and forced failures. Input comes
 * either from PushInput or from an AnswerWhen rule that a Write completes, and both are fetched
 * with the same read calls. Rules and scripted results are set before the call they are to affect,
 * and the port is opened before bytes are written.
 */
#include "platform/fake_serial.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/ticks.h"

namespace {

using Call = plat::FakeSerialCall;

TEST(FakeSerialPort, RecordsCommandsInOrderWithTicks) {
  plat::FakeSerialPort port;
  ASSERT_TRUE(port.Open("COM3").ok());
  port.Configure(57600);
  port.SetRts(true);
  port.SetDtr(true);
  // Falls between the calls logged at index 3 and 4; their ticks must differ by at least 29, one
  // millisecond being left for clock granularity.
  plat::Sleep(30);
  port.SetRts(false);
  const uint8_t bytes[] = {0x00, 0x55};
  EXPECT_EQ(port.Write(bytes, sizeof bytes), 2);
  port.Purge(true, false);
  port.Drain();
  port.Close();

  const std::vector<Call> calls = port.Calls();
  const Call::Kind kinds[] = {Call::Open, Call::Configure, Call::SetRts, Call::SetDtr, Call::SetRts,
                              Call::Write, Call::Purge, Call::Drain, Call::Close};
  // An assertion rather than an expectation, since the indexed checks below would run past the end
  // of a shorter log.
  ASSERT_EQ(calls.size(), std::size(kinds));
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].kind, kinds[i]) << i;
  EXPECT_EQ(calls[0].text, "COM3");
  EXPECT_EQ(calls[1].value, 57600);
  EXPECT_EQ(calls[2].value, 1);
  EXPECT_EQ(calls[4].value, 0);
  EXPECT_GE(calls[4].tick - calls[3].tick, 29u);
  EXPECT_EQ(calls[5].bytes, std::vector<uint8_t>(bytes, bytes + 2));
  EXPECT_EQ(calls[6].value, 1);
  EXPECT_FALSE(port.Rts());
}

TEST(FakeSerialPort, AnswersScriptedSequences) {
  plat::FakeSerialPort port;
  port.Open("COM1");
  port.AnswerWhen({0x00}, {0xD5}, /*once=*/true);
  port.AnswerWhen({0x01, 0x02}, {0x06});
  port.PushInput("x");

  uint8_t buf[8];
  // Asks for eight bytes without waiting and gets the one that is there: Read does not insist on a
  // full buffer, and the rules above have added nothing before a Write.
  EXPECT_EQ(port.Read(buf, sizeof buf, 0), 1);
  const uint8_t zero = 0;
  port.Write(&zero, 1);
  EXPECT_EQ(port.BytesWaitingIn(), 1);
  ASSERT_EQ(port.Read(buf, 1, 0), 1);
  EXPECT_EQ(buf[0], 0xD5);
  port.Write(&zero, 1);  // a once-rule answers only once
  EXPECT_EQ(port.Read(buf, 1, 0), 0);

  const uint8_t first = 0x01, second = 0x02;
  port.Write(&first, 1);  // a sequence may span writes
  port.Write(&second, 1);
  EXPECT_EQ(port.ReadExact(buf, 1, 0), 1);
  EXPECT_EQ(buf[0], 0x06);
  // The log joins all writes, including the second zero that got no answer.
  EXPECT_EQ(port.Written(), (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x02}));
}

TEST(FakeSerialPort, ReadWaitsForInputFromAnotherThreadAndStopEndsWait) {
  plat::FakeSerialPort port;
  port.Open("COM1");
  std::thread feeder([&] {
    plat::Sleep(50);
    port.PushInput("ok");
  });
  uint8_t buf[2];
  // The bytes arrive after about 50 ms; 5000 is just the upper limit, so a slow machine does not
  // fail the test.
  EXPECT_EQ(port.ReadExact(buf, 2, 5000), 2);
  feeder.join();

  plat::Event stop;
  // Set before the wait begins, so the wait must notice a stop that is already pending.
  stop.Set();
  EXPECT_EQ(port.WaitReadable(5000, &stop), plat::WaitResult::Stopped);
  EXPECT_EQ(port.WaitReadable(10, nullptr), plat::WaitResult::Timeout);
}

TEST(FakeSerialPort, ScriptedFailures) {
  plat::FakeSerialPort port;
  plat::OpenResult busy;
  busy.status = plat::OpenStatus::Busy;
  // The scripted result holds until it is replaced. A Busy open leaves the port closed, which is
  // why the write below returns -1.
  port.SetOpenResult(busy);
  EXPECT_EQ(port.Open("COM2").status, plat::OpenStatus::Busy);
  EXPECT_FALSE(port.IsOpen());
  uint8_t b = 0;
  EXPECT_EQ(port.Write(&b, 1), -1);

  port.SetOpenResult(plat::OpenResult{plat::OpenStatus::Ok, "/dev/fake", ""});
  ASSERT_TRUE(port.Open("COM2").ok());
  // Here the port is open, so the -1 comes from the scripted failure alone, and writing works
  // again once it is switched off.
  port.FailWrites(true);
  EXPECT_EQ(port.Write(&b, 1), -1);
  port.FailWrites(false);
  EXPECT_EQ(port.Write(&b, 1), 1);
}

}  // namespace
