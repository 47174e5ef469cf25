// Connecting, and the receive results with the last-error rule, against the
// simulated device.
#include <gtest/gtest.h>

#include "forms/protocol/error_text.h"
#include "sim_link.h"

using namespace forms;
using forms_test::SimLink;
using Fault = sim_normal::Fault;

// Checks how a connection is made and ended and what a single receive returns, with one table row
// for each outcome. Every row gets a fresh link and device, so a fault or leftover bytes from one
// row cannot reach the next. The connect table goes through the client, while the receive table
// works one level below it on the transport, where the acknowledgement and the response can be
// judged apart. The remaining tests check what a refused command leaves behind: the link state,
// the output values, the last error and the memo lines.
struct ConnectCase {
  const char* name;
  const char* port;
  int echo;            // answer byte, -1 = none
  bool nak_connect;    // command 201 refused
  int result;
  bool connect_sent;
};

TEST(Connect, ResultsOfTheHandshake) {
  const ConnectCase cases[] = {
      {"ok", "Com7", 1, false, kConnectOk, true},
      {"name too short", "Com", 1, false, kConnectPortFailed, false},
      {"name not numeric", "Comx", 1, false, kConnectPortFailed, false},
      {"no COM name", "Xyz7", 1, false, kConnectPortFailed, false},
      {"unmapped port", "Com60000", 1, false, kConnectPortFailed, false},
      {"no answer byte", "Com7", -1, false, kConnectNoAnswer, false},
      {"wrong answer byte", "Com7", 2, false, kConnectWrongAnswer, false},
      {"connect refused", "Com7", 1, true, kConnectNotAcknowledged, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimLink link;
    // A missing answer byte is a fault on command 1, and a wrong one is set on the device
    // directly. A value of 0 would leave the device at its default.
    if (c.echo < 0) link.device.AddFault({1, Fault::Kind::NoReply});
    if (c.echo > 0) link.device.SetEchoByte(static_cast<uint8_t>(c.echo));
    if (c.nak_connect) link.device.AddFault({201, Fault::Kind::Nak, 4});
    EXPECT_EQ(link.client->Connect(c.port, 57600), c.result);
    EXPECT_EQ(link.client->connected(), c.result == kConnectOk);
    // 201 goes out only after the right answer byte. The refused row therefore counts one frame
    // although it ends unconnected.
    EXPECT_EQ(link.Frames(201).size(), c.connect_sent ? 1u : 0u);
  }
}

TEST(Connect, DisconnectSendsCommand106AndKeepsTheLinkWhenRefused) {
  SimLink link;
  ASSERT_EQ(link.Connect(), 0);
  // Refuses the first 106 only, so the second Disconnect succeeds and two frames are counted in
  // the end.
  link.device.AddFault({106, Fault::Kind::Nak, 9, 0, 1});
  EXPECT_FALSE(link.client->Disconnect());
  EXPECT_TRUE(link.client->connected());
  EXPECT_TRUE(link.MemoHas("Can't kill connection."));
  EXPECT_TRUE(link.client->Disconnect());
  EXPECT_FALSE(link.client->connected());
  EXPECT_FALSE(link.client->port_open());
  EXPECT_EQ(link.Frames(106).size(), 2u);
  // Nothing goes out while disconnected.
  link.device.ClearReceived();
  // Preset to 7 so that the 0 below proves the failing call writes its output.
  uint8_t n = 7;
  EXPECT_FALSE(link.client->GetTemplateCount(n));
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(link.Commands().empty());
}

// One exchange and its expected outcome. When no response is wanted, the result is that of the
// acknowledgement; otherwise the acknowledgement must be good and the result is that of the
// response.
struct ReceiveCase {
  const char* name;
  Fault fault;
  uint8_t command;    // request sent
  bool response;      // receive the response after a good ACK
  bool variable;
  uint16_t max;
  int result;
  int last_error;     // -1 = not checked
  const char* memo;   // a line the memo must show, or ""
};

TEST(ReceiveFrame, ResultsAndLastError) {
  const ReceiveCase cases[] = {
      {"good response", {}, 100, true, false, 77, 78, 0, "Header received - Cmd: 100 data-length: 78"},
      {"NAK code 9", {104, Fault::Kind::Nak, 9}, 104, false, false, 0, kRxOtherCommand, 9, "UNKNOWN COMMAND."},
      {"no reply", {101, Fault::Kind::NoReply}, 101, false, false, 0, kRxNoHeader, kErrSend, "SEND ERROR."},
      {"variable data above maximum", {}, 104, true, true, 10, kRxTooLong, -1, ""},
      {"data cut short", {100, Fault::Kind::ShortData}, 100, true, false, 77, kRxNoData, -1, "DATA NOT RECEIVED"},
      {"ACK with block length 5", {101, Fault::Kind::AckBlockLength, 5}, 101, false, false, 0, kRxBadCheck, kErrCrc,
       ""},
      {"response check wrong", {100, Fault::Kind::WrongCheck}, 100, true, false, 77, kRxBadCheck, kErrCrc, ""},
      {"response without data", {100, Fault::Kind::LengthOne}, 100, true, false, 77, kRxLengthDiffers, kErrSend, ""},
      {"block length 0", {101, Fault::Kind::ZeroBlockLength}, 101, false, false, 0, kRxNoHeader, -1,
       "Invalid block length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimLink link;
    ASSERT_EQ(link.Connect(), 0);
    // Command 0 marks a row without a fault.
    if (c.fault.command) link.device.AddFault(c.fault);
    auto& t = link.client->transport();
    t_dec_protocol request, reply;
    // The request is built and sent by hand, because a client operation would run both receive
    // steps in one call.
    BuildRequest(c.command, {}, request);
    ASSERT_TRUE(t.SendFrame(request));
    int ack = t.ReceiveFrame(reply, kAck, false, 0);
    int result = ack;
    if (c.response) {
      // A good receive returns the data size plus one: 1 for an acknowledgement without data, 78
      // for the 77 bytes of the system information block.
      ASSERT_EQ(ack, 1);
      result = t.ReceiveFrame(reply, c.command, c.variable, c.max);
    }
    EXPECT_EQ(result, c.result);
    // 0 is a real expectation here, meaning no error, so only negative values skip the check.
    if (c.last_error >= 0) {
      EXPECT_EQ(t.last_error(), c.last_error);
    }
    if (*c.memo) {
      EXPECT_TRUE(link.MemoHas(c.memo)) << c.memo;
    }
    // The next exchange starts clean whatever was left on the line.
    link.device.ClearFaults();
    uint8_t count = 0;
    EXPECT_TRUE(link.client->GetTemplateCount(count));
  }
}

TEST(ReceiveFrame, FailedOperationLogsItsNotOkText) {
  SimLink link;
  ASSERT_EQ(link.Connect(), 0);
  link.device.AddFault({100, Fault::Kind::Nak, 19});
  t_bytes block;
  EXPECT_FALSE(link.client->GetSystemInfo(block));
  // A refused read still hands back 77 zero bytes, so the block keeps its full size.
  EXPECT_EQ(block, t_bytes(77, 0));
  EXPECT_EQ(link.client->last_error(), 19);
  EXPECT_EQ(link.client->ErrorText(), "Backup batterie not ok.");
  EXPECT_TRUE(link.MemoHas("-- NOT GOT EXTENDET SYSTEM INFO BLOCK"));
  // A code without a text of its own is named by its number.
  EXPECT_EQ(ErrorTextOf(200), "Unknown error code 200.");
}
