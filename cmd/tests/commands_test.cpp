// Flash commands over the scripted network library: requests on the wire and
// the reply layouts.
#include "cmd/api.h"
#include "cmd/protocol/commands.h"
#include "net_fixture.h"

using namespace hlvcmd;
using Bytes = std::vector<uint8_t>;

namespace {

// Each test queues its replies before the call, in the order the command uses them up, then
// compares net.Sent() with the expected requests. The list of sent requests grows over the whole
// test, so an index counts from the first exchange, not from the last call.
class Commands : public cmdtest::NetFixture {
 protected:
  // Pads the given head with zeros, so every field a test leaves out reads as zero: status, count
  // and list entries alike. A head longer than size would be cut.
  static Bytes Reply(std::initializer_list<uint8_t> head, size_t size = 256) {
    Bytes r(head);
    r.resize(size, 0);
    return r;
  }
};

// Values wrap after 0xFF. The period of 256 differs from the 250 data bytes of a read reply, so
// swapped or repeated parts of a long read do not compare equal.
Bytes Sequence(size_t n, uint8_t first) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

TEST_F(Commands, FlashLibraryCommandsSendTheirRecords) {
  // The ids follow the command byte as 16-bit words, low byte first: 0x01, 0x02 gives 0x0201, and
  // the last pair 0x07, 0x08 gives id[3] = 0x0807.
  net.Reply(Reply({0x02, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
  FlashLibRequest request{0x5A, 0x108};
  FlashLibInfo info{};
  EXPECT_EQ(api::FindFlashLib(&request, &info), 0);
  EXPECT_EQ(cmdtest::V(info.id[0]), 0x0201);
  EXPECT_EQ(cmdtest::V(info.id[3]), 0x0807);

  net.Reply(Reply({0x04, 0x00}));
  FlashLibSelection selection{0xBBAA, 0xDDCC};
  EXPECT_EQ(api::SelectFlashLib(&selection), 0);
  // The first byte does not repeat command 0x04, so the call fails although the status byte is
  // zero. The request has gone out by then and takes index 2 in the sent list, which puts the base
  // address record at index 3.
  net.Reply(Reply({0x33, 0x00}));
  EXPECT_EQ(api::SelectFlashLib(&selection), rc::kNetworkSendFailed);

  net.Reply(Reply({0x0C, 0x00}));
  BaseAddressRecord base{0x12345678, 0x9C};
  EXPECT_EQ(api::SetFlashBaseAddress(&base), 0);

  auto sent = net.Sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], (Bytes{0x02, 0x5A, 0x08, 0x01, 0x00, 0x00, 0x22}));  // mode of the bank at 0x108
  EXPECT_EQ(sent[1], (Bytes{0x04, 0xAA, 0xBB, 0xCC, 0xDD, 0x00}));
  EXPECT_EQ(sent[3], (Bytes{0x0C, 0x78, 0x56, 0x34, 0x12, 0x9C, 0x00}));
}

TEST_F(Commands, AChunkAcrossTwoBanksGoesInTwoPartsAndAnswersTheLastStatus) {
  // The bank ends at 0x107, so 16 bytes from 0x100 split into 8 and 8. The second bank needs its
  // base address set before its part is programmed, hence the 0x0C reply in between. The last
  // reply's status 7 becomes the result.
  net.Reply(Reply({0x05, 0x00}));
  net.Reply(Reply({0x0C, 0x00}));
  net.Reply(Reply({0x05, 0x07}));
  Bytes data = Sequence(16, 0x40);
  ProgChunk chunk{0x100, 16, data.data()};
  EXPECT_EQ(api::ProgFlash(&chunk), 7);
  // The call moves the address in the caller's record past the programmed data, 0x100 + 16 =
  // 0x110, so the record must be set again before it is reused.
  EXPECT_EQ(cmdtest::V(chunk.address), 0x110u);
  auto sent = net.Sent();
  ASSERT_EQ(sent.size(), 3u);
  // Command, four address bytes and two length bytes, low byte first, then the data.
  Bytes first{0x05, 0x00, 0x01, 0x00, 0x00, 0x08, 0x00};
  first.insert(first.end(), data.begin(), data.begin() + 8);
  Bytes second{0x05, 0x08, 0x01, 0x00, 0x00, 0x08, 0x00};
  second.insert(second.end(), data.begin() + 8, data.end());
  EXPECT_EQ(sent[0], first);
  EXPECT_EQ(sent[1], (Bytes{0x0C, 0x08, 0x01, 0x00, 0x00, 0x22, 0x00}));
  EXPECT_EQ(sent[2], second);
}

TEST_F(Commands, AOneByteRemainderAtABankStartEndsWith32) {
  // Bank ends are inclusive: 0x100 to 0x10E takes 15 bytes and leaves one for 0x10F, the start of
  // the next bank. That byte is refused without a request, but the first 15 have been sent
  // already, so the error does not mean that nothing was programmed.
  WriteIni("[FlashConfig]\nFlashStart=0\nFlashEnd=0x10E\nFlashStart1=0x10F\nFlashEnd1=0x1FF\n");
  net.Reply(Reply({0x05, 0x00}));
  Bytes data(16, 0xAB);
  ProgChunk chunk{0x100, 16, data.data()};
  EXPECT_EQ(api::ProgFlash(&chunk), rc::kSectorInvalid);
  EXPECT_EQ(api::GetCurrentThreadStatus(), rc::kSectorInvalid);
  ASSERT_EQ(net.Sent().size(), 1u);
  EXPECT_EQ(net.Sent()[0][5], 15);
}

TEST_F(Commands, AChunkTooLargeForTheExchangeBufferIsRefusedUnsent) {
  // Seven header bytes and 250 data bytes would make a request of 257 bytes. No reply is queued
  // because the refusal comes before any exchange.
  Bytes data(250, 1);
  ProgChunk chunk{0x1000, 250, data.data()};
  EXPECT_EQ(api::ProgFlash(&chunk), rc::kCommBufferTooSmall);
  EXPECT_TRUE(net.Sent().empty());
}

TEST_F(Commands, EraseChipListsTheFailuresTheReplyHolds) {
  // A failure list starts at byte 4, after command, status and a 16-bit count. An entry takes five
  // bytes, a four-byte address and a code, so a 256-byte reply holds (256 - 4) / 5 = 50 whole
  // entries, and an announced 255 is cut to that.
  struct Case {
    Bytes reply;
    int32_t code;
    uint16_t count;
  } cases[] = {
      {Reply({0x0A, 0x00}), 0, 0},
      {Reply({0x0A, 0x81}), rc::kNoLibSelected, 0},
      {Reply({0x0A, 0x21, 0x02, 0x00, 0x00, 0x10, 0x00, 0x00, 0x05, 0x00, 0x20, 0x00, 0x00, 0x06}), 32, 2},
      {Reply({0x0A, 0x21, 0xFF, 0x00}), 32, 50},  // count beyond the reply: cut to what it holds
      {Reply({0x0B, 0x00}), rc::kNetworkReceiveFailed, 0},
  };
  for (const auto& c : cases) {
    net.Reply(c.reply);
    EraseResult result{};
    EXPECT_EQ(api::EraseChip(&result), c.code);
    EXPECT_EQ(cmdtest::V(result.count), c.count);
    EXPECT_EQ(result.list == nullptr, c.count == 0);
    if (c.count == 2) {
      EXPECT_EQ(cmdtest::V(result.list[0].address), 0x1000u);
      EXPECT_EQ(cmdtest::V(result.list[0].code), 5u);
      EXPECT_EQ(cmdtest::V(result.list[1].address), 0x2000u);
      EXPECT_EQ(cmdtest::V(result.list[1].code), 6u);
    }
    // The library allocates the list and the caller gives it back through FreeMemory. With no
    // failures the pointer is null and there is nothing to release.
    if (result.list != nullptr) {
      EXPECT_EQ(api::FreeMemory(result.list), 0);
    }
  }
}

TEST_F(Commands, EraseChipIsBlockedByProtectedAreasUnlessOverridden) {
  WriteIni("[General]\nNumberOfProtectedAreas=2\n");
  EraseResult result{};
  EXPECT_EQ(api::EraseChip(&result), rc::kSoftwareProtected);
  EXPECT_TRUE(net.Sent().empty());
  // Passing 1 lifts the block here, contrary to what the name suggests.
  api::EnableProtectedAreas(1);
  net.Reply(Reply({0x0A, 0x00}));
  EXPECT_EQ(api::EraseChip(&result), 0);
}

TEST_F(Commands, CheckOldAnswersByTheReplysFirstByte) {
  struct Case {
    uint8_t first;
    int32_t code;
  } cases[] = {{0xEE, 0}, {0x0F, rc::kOldBurnsuiteVersionFound}, {0x00, rc::kOldBurnsuiteVersionFound}};
  for (const auto& c : cases) {
    net.Reply(Reply({c.first, 0x00}));
    EXPECT_EQ(api::CheckOldBurnsuite(), c.code);
  }
}

TEST_F(Commands, ReadNeedsAnAcceptedPasswordAndARefusedReadBlocksProgramming) {
  ReadRequest request{0x2000, 16};
  Bytes out(16);
  ReadBuffer buffer{0, out.data()};
  // The refused read sends nothing, yet it changes what follows: the next ProgFlash fails with
  // kFileNotFound, also unsent.
  EXPECT_EQ(Finish([&] { return api::ReadFlash(&request, &buffer, nullptr); }), rc::kNoAccess);
  Bytes data(4, 1);
  ProgChunk chunk{0x100, 4, data.data()};
  EXPECT_EQ(api::ProgFlash(&chunk), rc::kFileNotFound);
  EXPECT_TRUE(net.Sent().empty());

  net.Reply(Reply({0x0B, 0x90}));
  Bytes secret{'k', 'e', 'y'};
  PasswordRecord password{3, secret.data()};
  EXPECT_EQ(api::SendPassword(&password), 0x90);
  net.Reply(Reply({0x0B, 0x00}));
  EXPECT_EQ(api::SendPassword(&password), 0);
  // The length goes out as four bytes, low byte first, ahead of the password bytes.
  EXPECT_EQ(net.Sent().back(), (Bytes{0x0B, 0x03, 0x00, 0x00, 0x00, 'k', 'e', 'y'}));

  Bytes reply = Reply({0x06, 0x00, 16, 0x00});
  // Read data starts at byte 6 of the reply. The temporary sequence lives until the end of this
  // statement, long enough for the copy.
  std::copy_n(Sequence(16, 0x30).begin(), 16, reply.begin() + 6);
  net.Reply(reply);
  EXPECT_EQ(Finish([&] { return api::ReadFlash(&request, &buffer, nullptr); }), 0);
  EXPECT_EQ(out, Sequence(16, 0x30));
  net.Reply(Reply({0x0C, 0x00}));  // the bank's base address first
  net.Reply(Reply({0x05, 0x00}));
  EXPECT_EQ(api::ProgFlash(&chunk), 0);
}

TEST_F(Commands, ASixHundredByteReadTakesThreeReplies) {
  // Set directly to spare the password exchange, which would otherwise take the first reply and
  // the first place in the sent list.
  TheState().password_accepted = true;
  Bytes all = Sequence(600, 0);
  // Six header bytes leave 250 data bytes in a 256-byte reply, so 600 bytes arrive as 250, 250 and
  // 100. Replies after the first carry 0xF6 instead of 0x06, as do the requests that fetch them.
  for (size_t part = 0; part < 3; ++part) {
    size_t n = part < 2 ? 250 : 100;
    Bytes reply = Reply({static_cast<uint8_t>(part == 0 ? 0x06 : 0xF6), 0x00, static_cast<uint8_t>(n),
                         static_cast<uint8_t>(n >> 8)});
    std::copy_n(all.begin() + static_cast<long>(part * 250), n, reply.begin() + 6);
    net.Reply(reply);
  }
  ReadRequest request{0x4000, 600};
  Bytes out(600);
  ReadBuffer buffer{0, out.data()};
  EXPECT_EQ(Finish([&] { return api::ReadFlash(&request, &buffer, nullptr); }), 0);
  EXPECT_EQ(cmdtest::V(buffer.count), 600u);
  EXPECT_EQ(out, all);
  auto sent = net.Sent();
  ASSERT_EQ(sent.size(), 3u);
  // The first request names the whole length, 600 = 0x258, not the size of one part.
  EXPECT_EQ(sent[0], (Bytes{0x06, 0x00, 0x40, 0x00, 0x00, 0x58, 0x02, 0x00, 0x00}));
  EXPECT_EQ(sent[1][0], 0xF6);
  EXPECT_EQ(sent[2][0], 0xF6);
  EXPECT_EQ(api::GetProgress(), 100);
}

TEST_F(Commands, EraseListsGatherTheirContinuations) {
  // 60 failures are announced as 480 list bytes: 252 in the first reply, 228 in the next.
  Bytes stream(480);
  // The entries fill the first 300 bytes and the rest stays zero. Entry 50 occupies bytes 250 to
  // 254 and so straddles the cut at 252: the parts have to be joined before entries are decoded.
  for (size_t j = 0; j < 60; ++j) {
    stream[5 * j] = static_cast<uint8_t>(j);
    stream[5 * j + 4] = static_cast<uint8_t>(0x80 + j);
  }
  struct Case {
    uint8_t command, next;
  } cases[] = {{0x07, 0xF7}, {0x09, 0xF9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.command});
    // The first reply has four bytes ahead of its list data, a continuation only two, since the
    // count is not repeated.
    Bytes first = Reply({c.command, 0x21, 60, 0});
    std::copy_n(stream.begin(), 252, first.begin() + 4);
    Bytes next = Reply({c.next, 0x21});
    std::copy(stream.begin() + 252, stream.end(), next.begin() + 2);
    if (c.command == 0x07) net.Reply(Reply({0x0C, 0x00}));  // sectors select their bank first
    net.Reply(first);
    net.Reply(next);
    EraseRange range{0x200, 0x3FF, 0x77};
    EraseResult result{};
    auto start = c.command == 0x07 ? api::EraseSectors : api::EraseBlocks;
    EXPECT_EQ(Finish([&] { return start(&range, &result, nullptr); }), rc::kFailed);
    ASSERT_EQ(cmdtest::V(result.count), 60);
    ASSERT_TRUE(result.list != nullptr);
    // Entry 59 lies wholly in the second reply, so it is right only if the continuation was
    // appended at the correct offset.
    EXPECT_EQ(cmdtest::V(result.list[59].address), 59u);
    EXPECT_EQ(cmdtest::V(result.list[59].code), 0x80u + 59);
    EXPECT_EQ(net.Sent().back()[0], c.next);
    EXPECT_EQ(api::FreeMemory(result.list), 0);
  }
}

TEST_F(Commands, AnEraseListClosedEarlyLeavesCountAndListEmpty) {
  net.Reply(Reply({0x0C, 0x00}));
  // Sixty failures are announced, but the continuation answers with status 0 and no entries. The
  // call then succeeds, and the announced count must not reach the caller beside a null list.
  net.Reply(Reply({0x07, 0x21, 60, 0}));
  net.Reply(Reply({0xF7, 0x00}));
  EraseRange range{0x200, 0x3FF, 0};
  EraseResult result{};
  EXPECT_EQ(Finish([&] { return api::EraseSectors(&range, &result, nullptr); }), 0);
  EXPECT_EQ(cmdtest::V(result.count), 0);
  EXPECT_TRUE(result.list == nullptr);
}

TEST_F(Commands, EraseSectorsCutsTheRangeAtTheBankEnd) {
  net.Reply(Reply({0x07, 0x00}));
  EraseRange range{0x100, 0x200, 0};
  EraseResult result{};
  EXPECT_EQ(Finish([&] { return api::EraseSectors(&range, &result, nullptr); }), 0);
  // The cut end is written back to the caller's record and is also what goes on the wire. A caller
  // that wants the rest erased has to continue from range.last + 1.
  EXPECT_EQ(cmdtest::V(range.last), 0x107u);
  EXPECT_EQ(net.Sent()[0], (Bytes{0x07, 0x00, 0x01, 0, 0, 0x07, 0x01, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Commands, SectorStatusAnswersNonAccessSectorsItself) {
  // A single bank spans the whole request, so only the non-access area splits it.
  WriteIni(
      "[General]\nNumberOfNonAccessAreas=1\n"
      "[Non Access Area 1]\nStartAddress=0x1000\nEndAddress=0x1FFF\n"
      "[FlashConfig]\nFlashStart=0\nFlashEnd=0xFFFF\n");
  // [0x0000, 0x3FFF] in 0x1000 sectors: 0x0000 asked, 0x1000 local, 0x2000-0x3FFF asked.
  Bytes first = Reply({0x03, 0x00, 1, 0, 0xA0, 0, 0, 0, 0x22});
  // A status entry is a four-byte sector id and a status byte, and the count covers this reply's
  // part alone.
  Bytes second = Reply({0x03, 0x00, 2, 0, 0xA2, 0, 0, 0, 0x21, 0xA3, 0, 0, 0, 0x22});
  net.Reply(Reply({0x0C, 0x00}));  // base address of the bank
  net.Reply(first);
  net.Reply(second);
  StatusRequest request{0x0000, 0x3FFF, 0x1000};
  StatusResult result{};
  EXPECT_EQ(Finish([&] { return api::GetSectorStatus(&request, &result, nullptr); }), 0);
  ASSERT_EQ(cmdtest::V(result.count), 4);
  EXPECT_EQ(cmdtest::V(result.list[0].sector_id), 0xA0u);
  // The locally answered sector keeps its place by address, between the entries of the two
  // replies.
  EXPECT_EQ(cmdtest::V(result.list[1].status), rc::kUnknown);
  EXPECT_EQ(cmdtest::V(result.list[2].sector_id), 0xA2u);
  EXPECT_EQ(cmdtest::V(result.list[3].status), 0x22);
  auto sent = net.Sent();
  ASSERT_EQ(sent.size(), 3u);
  // Both ends are inclusive, so the first part stops at 0x0FFF and the second starts at 0x2000.
  EXPECT_EQ(sent[1], (Bytes{0x03, 0, 0, 0, 0, 0xFF, 0x0F, 0, 0, 0, 0x10, 0, 0}));
  EXPECT_EQ(sent[2], (Bytes{0x03, 0, 0x20, 0, 0, 0xFF, 0x3F, 0, 0, 0, 0x10, 0, 0}));
}

TEST_F(Commands, ExitShutsTheLinkDownAndForgetsIt) {
  net.Reply(Reply({0x08, 0x00}));
  ExitRequest request{1, 0};
  EXPECT_EQ(api::ExitBurnsuite(&request), 0);
  EXPECT_EQ(net.Sent()[0], (Bytes{0x08, 0x01, 0, 0, 0, 0}));
  EXPECT_NE(net.Log().find("ShutDown 255"), std::string::npos);
  EXPECT_FALSE(TheState().net.Loaded());
  EXPECT_TRUE(TheState().module_ini.empty());
  // Without a link every target command fails untouched, and exit answers 0.
  std::string log = net.Log();
  // The log can still be read because FakeNet holds its own handle to the library. Its unchanged
  // text shows that neither call reached the network.
  EXPECT_EQ(api::CheckOldBurnsuite(), kNoLink);
  EXPECT_EQ(api::ExitBurnsuite(&request), 0);
  EXPECT_EQ(net.Log(), log);
}

TEST_F(Commands, ExitWithAFailedReregistrationKeepsTheLink) {
  // The queued reply reports 251 and then 0, while the second NetRecData call is made to return
  // 250. That failure decides the result, and the link stays loaded, unlike after a successful
  // exit.
  net.Fail("NetRecData", 2, 250);
  net.Reply(Reply({0x08, 0x00}), {251, 0});
  ExitRequest request{1, 0};
  EXPECT_EQ(api::ExitBurnsuite(&request), rc::kNetworkReceiveFailed);
  EXPECT_EQ(api::GetCurrentThreadStatus(), rc::kNetworkReceiveFailed);
  EXPECT_TRUE(TheState().net.Loaded());
}

}  // namespace
