// Replies that came short and requests the board refused as incomplete: a
// 0x00 lost on the line leaves the block check as it was, so the telegram is
// acknowledged one byte short. Nothing may be read that did not arrive.
#include <cstdio>

#include "cmd/api.h"
#include "cmd/protocol/commands.h"
#include "cmd/protocol/reply_shape.h"
#include "net_fixture.h"

using namespace hlvcmd;
using Bytes = std::vector<uint8_t>;

namespace {

// Tests short replies at two levels. The ReplyShape table calls ReadReply directly on a buffer and
// a count, while the ShortReplies tests make whole api calls over the scripted library and then
// look at the result and the requests sent. A short reply is completed, asked for again or ended
// with an error, depending on the command and on whether the lost byte has one possible place.
// ReadFrame builds the read replies for this: command, status, data count with the low byte first,
// two zeros, then counting data.
Bytes ReadFrame(uint8_t command, size_t data, uint8_t first) {
  Bytes r{command, 0x00, static_cast<uint8_t>(data), static_cast<uint8_t>(data >> 8), 0x00, 0x00};
  for (size_t i = 0; i < data; ++i) r.push_back(static_cast<uint8_t>(first + i));
  return r;
}

TEST(ReplyShape, AShortReplyIsPutRightOnlyWhereOnePlaceFits) {
  // A lone 0x05 can only lack its status, so it is completed to 0x05 0x00. A read frame with count
  // 2 and the single data byte 0xAA may have lost its 0x00 before or after it, so it is ambiguous.
  // Where each place gives the same bytes, as in the empty chip erase count, it is recovered.
  struct Case {
    const char* name;
    uint8_t command;
    Bytes received;
    ReplyReading reading;
    Bytes read_as;  // empty: as received
    // Handed to ReadReply in its context; only the two 0xF7 cases set it.
    size_t stream_left = 0;
  } cases[] = {
      {"program reply whole", 0x05, {0x05, 0x21}, ReplyReading::kWhole, {}},
      {"program reply lost its status", 0x05, {0x05}, ReplyReading::kRecovered, {0x05, 0x00}},
      {"refusal", 0x05, {0x05, 0x03}, ReplyReading::kWhole, {}},
      {"nothing but the command byte's absence", 0x05, {}, ReplyReading::kShort, {}},
      {"unknown command", 0x0F, {0xEE}, ReplyReading::kWhole, {}},
      {"longer than its layout", 0x05, {0x05, 0x00, 0x00}, ReplyReading::kWhole, {}},
      {"chip erase lost a 0x00 of its empty count", 0x0A, {0x0A, 0x00, 0x00}, ReplyReading::kRecovered,
       {0x0A, 0x00, 0x00, 0x00}},
      {"chip erase list lost an address 0x00", 0x0A, {0x0A, 0x21, 0x01, 0x00, 0x00, 0x01, 0x00, 0x21},
       ReplyReading::kAmbiguous, {}},
      {"login lost a 0x00", 0x01, {0x01, 0x01, 0x02, 0x00, 0x00}, ReplyReading::kAmbiguous, {}},
      {"read frame lost its status", 0x06, {0x06, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB}, ReplyReading::kRecovered,
       {0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB}},
      {"read frame lost a data 0x00", 0x06, {0x06, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAA}, ReplyReading::kAmbiguous,
       {}},
      {"read refused", 0x06, {0x06, 0x45}, ReplyReading::kWhole, {}},
      {"erase list continuation lost a 0x00", 0xF7, {0xF7, 0x21, 0x00, 0x01, 0x00, 0x21}, ReplyReading::kAmbiguous,
       {}, 5},
      {"erase list continuation closing the list", 0xF7, {0xF7, 0x00}, ReplyReading::kWhole, {}, 6},
      {"two bytes short", 0x01, {0x01, 0x01, 0x02, 0x03}, ReplyReading::kShort, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Larger than any reply in the table, since a recovered one grows by a byte in place and
    // ReadReply raises the count with it.
    uint8_t buffer[256] = {};
    std::copy(c.received.begin(), c.received.end(), buffer);
    size_t count = c.received.size();
    EXPECT_EQ(ReadReply(c.command, buffer, &count, ReplyContext{c.stream_left}), c.reading);
    // With no read_as the bytes and the count must be unchanged, so an ambiguous or short reply is
    // left as it came.
    const Bytes expected = c.read_as.empty() ? c.received : c.read_as;
    EXPECT_EQ(Bytes(buffer, buffer + count), expected);
  }
}

class ShortReplies : public cmdtest::NetFixture {
 protected:
  void SetUp() override {
    NetFixture::SetUp();
    // Until this is on, the library answers -1 for a reply's length, and a short reply cannot be
    // told from a whole one.
    net.CountReplies(true);
  }
  int32_t Program(uint32_t address, Bytes data) {
    // Points into `data`, which is passed by value and lives until the call returns.
    ProgChunk chunk{address, static_cast<uint16_t>(data.size()), data.data()};
    return api::ProgFlash(&chunk);
  }
  // The requests of 0x05 the board got.
  size_t ProgramRequests() const {
    size_t n = 0;
    // Told by the command byte, as the base address request 0x0C is among the sent ones too.
    for (const Bytes& sent : net.Sent()) n += sent[0] == 0x05 ? 1 : 0;
    return n;
  }
};

TEST_F(ShortReplies, AProgramReplyThatLostItsStatusIsASuccess) {
  net.Reply({0x0C, 0x00});  // base address
  net.Reply({0x05});
  EXPECT_EQ(Program(0x200, {1, 2, 3}), 0);
  EXPECT_EQ(ProgramRequests(), 1u);
}

TEST_F(ShortReplies, ARequestRefusedAsIncompleteGoesAgainAtMostTwice) {
  struct Case {
    int refusals;
    int32_t code;
    // Program requests alone: two refusals and a success make 3. Three refusals also make 3, as
    // the third is not followed by another try and its code is returned.
    size_t requests;
  } cases[] = {{1, 0, 2}, {2, 0, 3}, {3, rc::kMissingInformation, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusals);
    cmdtest::FakeNet fresh;
    // The new FakeNet has reset the script, and with it the counting that SetUp switched on.
    fresh.CountReplies(true);
    fresh.Reply({0x0C, 0x00});
    for (int i = 0; i < c.refusals; ++i) fresh.Reply({0x05, 0x03});
    // Stays in the queue in the last case, whose three requests take the three refusals.
    fresh.Reply({0x05, 0x00});
    Bytes data{0x11, 0x00, 0x22};
    ProgChunk chunk{0x200, 3, data.data()};
    EXPECT_EQ(api::ProgFlash(&chunk), c.code);
    const auto sent = fresh.Sent();
    // One more for the base address, which is sent[0]; sent[1] is the first program request.
    ASSERT_EQ(sent.size(), c.requests + 1);
    // Every repeat is the request as it was built.
    for (size_t i = 2; i < sent.size(); ++i) EXPECT_EQ(sent[i], sent[1]);
  }
}

// "Command unknown" that names another command: the request reached the
// board mangled and did nothing there; one that names it is the answer.
TEST_F(ShortReplies, AnUnknownCommandThatIsNotOursGoesAgain) {
  net.Reply({0x0C, 0x00});
  // 0x77 is not the 0x05 that was sent, so the same request goes out again and gets the next
  // reply.
  net.Reply({0xEE, 0x77});
  net.Reply({0x05, 0x00});
  EXPECT_EQ(Program(0x200, {1, 2, 3}), 0);
  EXPECT_EQ(ProgramRequests(), 2u);

  // Here the byte after 0xEE is the command that was sent, so this is the answer and the call ends
  // with 0.
  net.Reply({0xEE, 0x0F});
  EXPECT_EQ(api::CheckOldBurnsuite(), 0);
  EXPECT_EQ(net.Sent().back(), Bytes{0x0F});
}

TEST_F(ShortReplies, AStatusThatMayMeanTheBoardActedIsNotRepeated) {
  net.Reply({0x0C, 0x00});
  net.Reply({0x05, 0x21});
  EXPECT_EQ(Program(0x200, {1, 2, 3}), 0x21);
  // A second request would write the same bytes again at a place that may already have been
  // programmed.
  EXPECT_EQ(ProgramRequests(), 1u);
}

TEST_F(ShortReplies, AnIdentificationWithAZeroLostSomewhereIsAskedAgain) {
  // One byte shorter than the reply below. With several zeros in it, the lost one could have stood
  // in more than one place.
  net.Reply({0x02, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04});
  net.Reply({0x02, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00});
  FlashLibRequest request{0, 0x0};
  FlashLibInfo info{};
  EXPECT_EQ(api::FindFlashLib(&request, &info), 0);
  EXPECT_EQ(net.Sent().size(), 2u);
  // Made from the last two bytes, 0x04 0x00 with the low byte first, so it depends on the zero the
  // first reply had lost.
  EXPECT_EQ(cmdtest::V(info.id[3]), 0x0004);
}

TEST_F(ShortReplies, AnEraseListThatCannotBeReadEndsWithItsCode) {
  net.Reply({0x0A, 0x21, 0x01, 0x00, 0x00, 0x01, 0x00, 0x21});
  EraseResult result{};
  // The erase is not sent again, unlike the identification above: the list is given up, the count
  // stays 0 and the code is returned.
  EXPECT_EQ(api::EraseChip(&result), rc::kToFewBytes);
  EXPECT_EQ(cmdtest::V(result.count), 0);
  EXPECT_EQ(net.Sent().size(), 1u);
}

TEST_F(ShortReplies, AReadFrameThatLostADataZeroIsAskedForAnew) {
  TheState().password_accepted = true;
  const uint32_t address = 0x1000;
  net.Reply(ReadFrame(0x06, 250, 1));
  Bytes spoilt = ReadFrame(0xF6, 250, 0);
  // Six bytes of header come first, so index 6 is the first data byte. The header still says 250
  // while 249 follow.
  spoilt.erase(spoilt.begin() + 6);  // the frame's first data byte, a 0x00, lost
  net.Reply(spoilt);
  // Starts at 0 where the first frame starts at 1, so the values in `out` show which frame they
  // came from.
  net.Reply(ReadFrame(0x06, 250, 0));  // the rest, asked for anew
  ReadRequest request{address, 500};
  Bytes out(500);
  ReadBuffer buffer{0, out.data()};
  // Finish waits for the reading thread to end, so `request`, `buffer` and `out` are still there
  // while it uses them.
  EXPECT_EQ(Finish([&] { return api::ReadFlash(&request, &buffer, nullptr); }), 0);
  EXPECT_EQ(cmdtest::V(buffer.count), 500u);
  // The first byte of the second half, the very 0x00 that was lost: it must come from the repeated
  // frame.
  EXPECT_EQ(out[250], 0x00);
  EXPECT_EQ(out[499], 249);
  const auto sent = net.Sent();
  ASSERT_EQ(sent.size(), 3u);
  // Only the missing half is asked for: address 0x1000 + 250 is 0x10FA and the count 250 is 0xFA,
  // both in four bytes with the low one first.
  EXPECT_EQ(sent[2], (Bytes{0x06, 0xFA, 0x10, 0x00, 0x00, 0xFA, 0x00, 0x00, 0x00}));
}

TEST_F(ShortReplies, AReplyWithNoReadingEndsWithTooFewBytes) {
  net.Reply({0x0C, 0x00});
  // Arrives with status 0 but no bytes at all, so not even the command byte is there to complete a
  // reply from.
  net.Reply({});
  EXPECT_EQ(Program(0x200, {1, 2, 3}), rc::kToFewBytes);
}

}  // namespace
