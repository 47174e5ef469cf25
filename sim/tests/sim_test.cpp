// The simulated board against a scripted host over a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <numeric>

#include "scripted_host.h"
#include "sim/bootstrap/ping_program.h"
#include "sim/core/simulator.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ksim_test::ScriptedHost;

uint8_t CheckByte(const Bytes& b) {
  return static_cast<uint8_t>(-std::accumulate(b.begin(), b.end(), 0u));
}

Bytes Framed(Bytes f) {
  f.push_back(CheckByte(f));
  return f;
}

Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ROM handshake, boot file and 0x30: the boot loader waits for frames.
void StartBootLoader(ScriptedHost& host, const ksim::BoardConfig& b) {
  host.Write({0x00});
  ASSERT_EQ(host.Read(1), Bytes{0xD5});
  host.Write(b.boot.stream);
  host.Write({0x30});
  ASSERT_EQ(host.Read(1), Bytes{0xAA});
}

// Then load frames as the host cuts them, range and start frame: the board
// runs its flash program.
void BootBoard(ScriptedHost& host, const ksim::BoardConfig& b) {
  ASSERT_NO_FATAL_FAILURE(StartBootLoader(host, b));
  for (const ksim::DataSegment& s : b.flash.segments)
    for (size_t off = 0; off < s.bytes.size(); off += 255) {
      const size_t n = std::min<size_t>(255, s.bytes.size() - off);
      const uint32_t a = s.address + static_cast<uint32_t>(off);
      Bytes f{0x01, static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a),
              static_cast<uint8_t>(n)};
      f.insert(f.end(), s.bytes.begin() + static_cast<long>(off), s.bytes.begin() + static_cast<long>(off + n));
      host.Write(Framed(f));
      ASSERT_EQ(host.Read(1), Bytes{0x06}) << "load frame at " << a;
    }
  const uint32_t a = b.flash.range_start, len = b.flash.range_end - a;
  const Bytes range = Framed({0x10, static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 8),
                              static_cast<uint8_t>(a), static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)});
  host.Write(range);
  const Bytes data = host.Read(5);  // data frame: 0x02, count 2, two bytes, check byte
  ASSERT_EQ(data.size(), 5u);
  EXPECT_EQ(data[0], 0x02);
  EXPECT_EQ(data[1], 0x02);
  EXPECT_EQ(CheckByte(Bytes(data.begin(), data.end() - 1)), data[4]);
  host.Write(Framed({0x06, range[1], range[2], range[3], 0x07, range[5], range[6]}));
  ASSERT_EQ(host.Read(1), Bytes{0x06});
}

class SimTest : public ::testing::Test {
 protected:
  void Start(ksim::SimOptions o = {}) {
    o.program_dir = FIRMLIFT_PROGRAM_DIR;
    sim_ = std::make_unique<ksim::Simulator>(o);
    std::string err;
    ASSERT_TRUE(sim_->Start(&err)) << err;
    host_ = std::make_unique<ScriptedHost>(sim_->DevicePath());
    ASSERT_TRUE(host_->ok());
  }

  void Boot() { BootBoard(*host_, sim_->Board()); }

  Bytes Ask(const Bytes& request) { return host_->Exchange(request); }

  std::unique_ptr<ksim::Simulator> sim_;
  std::unique_ptr<ScriptedHost> host_;
};

TEST_F(SimTest, PingProgramReturnsTheBoardToItsRomLoader) {
  Start();
  host_->Write({0x00});
  EXPECT_EQ(host_->Read(1), Bytes{0xD5});
  host_->Write(Bytes(ksim::kPingProgram.begin(), ksim::kPingProgram.end()));
  host_->Write({0x00});
  EXPECT_EQ(host_->Read(1), Bytes{0xD5});
  const ksim::Report r = sim_->Snapshot();
  EXPECT_EQ(r.pings, 1u);
  EXPECT_TRUE(r.deviations.empty());
}

// A normal-mode hello that reaches the ROM loader, waiting or right after its
// probe was answered, is counted; the loader's own bytes and the boot code
// are not.
TEST_F(SimTest, TheRomLoaderCountsTheNormalModeBytesItReceives) {
  struct Row {
    const char* name;
    Bytes sent;
    uint64_t counted;
  };
  const Row rows[] = {
      {"probe alone", {0x00}, 0},
      {"hello to the waiting loader", {0x01}, 1},
      {"hello after the probe", {0x00, 0x01}, 1},
      {"hellos of three identity reads", {0x01, 0x01, 0x01}, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start();
    host_->Write(row.sent);
    if (row.sent.front() == 0x00) {
      EXPECT_EQ(host_->Read(1), Bytes{0xD5});
    }
    // The board takes the bytes on its own thread: wait until it counted them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sim_->Snapshot().normal_mode_bytes_in_loader < row.counted && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sim_->Snapshot().normal_mode_bytes_in_loader, row.counted);
    host_.reset();
    sim_.reset();
  }
}

TEST_F(SimTest, SessionAnswersEveryReplyShape) {
  Start();
  ASSERT_NO_FATAL_FAILURE(Boot());

  EXPECT_EQ(Ask({0x01}), (Bytes{0x01, 0x00, 0x01, 0x02, 0x00, 0x00}));  // version 1.00, two banks
  EXPECT_EQ(Ask({0x02, 0x00, 0, 0, 0, 0, 0x01}), (Bytes{0x02, 0x4B, 0x00, 0x00, 0x01, 0x10, 0x4B, 0x01, 0x00}));
  EXPECT_EQ(Ask(Cat({{0x05}, Le32(0x100), {0x01, 0x00, 0x42}})), (Bytes{0x05, 0x81}));  // nothing selected yet
  EXPECT_EQ(Ask({0x04, 0x4B, 0x00, 0x01, 0x00, 0x00}), (Bytes{0x04, 0x00}));
  EXPECT_EQ(Ask({0x0A}), (Bytes{0x0A, 0x00, 0x00, 0x00}));

  // Programming clears bits only; setting one back is refused and recorded.
  EXPECT_EQ(Ask(Cat({{0x05}, Le32(0x100), {0x02, 0x00, 0x0F, 0xF0}})), (Bytes{0x05, 0x00}));
  EXPECT_EQ(Ask(Cat({{0x05}, Le32(0x100), {0x01, 0x00, 0xFF}})), (Bytes{0x05, 0x21}));

  // Read: a password first, then 600 bytes in replies of 250, 250 and 100.
  EXPECT_EQ(Ask(Cat({{0x0B}, Le32(3), {'a', 'b', 'c'}})), (Bytes{0x0B, 0x00}));
  Bytes got;
  Bytes reply = Ask(Cat({{0x06}, Le32(0x100), Le32(600)}));
  for (int part = 0; part < 3; ++part) {
    ASSERT_GE(reply.size(), 6u);
    EXPECT_EQ(reply[0], part == 0 ? 0x06 : 0xF6);
    EXPECT_EQ(reply[1], 0x00);
    const size_t b = reply[2] | (reply[3] << 8);
    EXPECT_EQ(b, part < 2 ? 250u : 100u);
    got.insert(got.end(), reply.begin() + 6, reply.end());
    if (part < 2) reply = Ask(Cat({{0xF6}, Bytes(8, 0)}));
  }
  ASSERT_EQ(got.size(), 600u);
  EXPECT_EQ(got[0], 0x0F);
  EXPECT_EQ(got[1], 0xF0);
  EXPECT_EQ(got[2], 0xFF);

  // Sector status: 64 entries of 5 bytes; 251 stream bytes in the first
  // reply, the rest (an entry split between them) in one continuation.
  const Bytes s1 = Ask(Cat({{0x03}, Le32(0), Le32(0x1FFF), Le32(0x80)}));
  ASSERT_EQ(s1.size(), 255u);
  EXPECT_EQ(s1[2] | (s1[3] << 8), 64);
  const Bytes s2 = Ask(Cat({{0xF3}, Bytes(12, 0)}));
  ASSERT_EQ(s2.size(), 2u + 64 * 5 - 251);
  EXPECT_NE(s2[1], 0x00);  // more list bytes follow in it
  Bytes stream(s1.begin() + 4, s1.end());
  stream.insert(stream.end(), s2.begin() + 2, s2.end());
  EXPECT_EQ(stream[4], 0x22);            // sector 0x000: blank
  EXPECT_EQ(stream[5 * 2 + 4], 0x21);    // sector 0x100: programmed
  EXPECT_EQ(stream[5 * 63 + 4], 0x22);   // sector 0x1F80: blank
  EXPECT_EQ(stream[5 * 63], 0x80);       // its identifier is its address
  EXPECT_EQ(stream[5 * 63 + 1], 0x1F);

  EXPECT_EQ(Ask({0x0F}), (Bytes{0xEE, 0x0F}));  // a current program does not know "check old"
  EXPECT_EQ(Ask(Cat({{0x08, 0x01}, Le32(0)})), (Bytes{0x08, 0x00}));
  ASSERT_TRUE(sim_->WaitForExits(1, 5000));

  host_->Write({0x00});  // after the exit command the ROM loader answers again
  EXPECT_EQ(host_->Read(1), Bytes{0xD5});

  EXPECT_EQ(sim_->BankContents(0)[0x100], 0x0F);
  const ksim::Report r = sim_->Snapshot();
  EXPECT_EQ(r.bit_set_attempts, 1u);
  ASSERT_EQ(r.deviations.size(), 1u) << r.Summary();  // the bit-set attempt
  EXPECT_EQ(r.commands[0x05], 3u);
}

TEST_F(SimTest, ASyncByteBetweenTelegramsMeansTheBoardWasReset) {
  Start();
  ASSERT_NO_FATAL_FAILURE(Boot());
  ASSERT_EQ(Ask({0x0F}), (Bytes{0xEE, 0x0F}));
  // The host reset the board with its lines and sends the sync byte: the
  // ROM loader answers it, and the boot file can follow.
  host_->Write({0x00});
  EXPECT_EQ(host_->Read(1, 2000), Bytes{0xD5});
  EXPECT_EQ(sim_->CurrentPhase(), ksim::Simulator::Phase::kBootstrap);
  host_->Write(sim_->Board().boot.stream);
  host_->Write({0x30});
  EXPECT_EQ(host_->Read(1), Bytes{0xAA});
}

TEST_F(SimTest, EraseFailuresComeAsListsOfFiveByteEntries) {
  ksim::SimOptions o;
  o.flash.erase_failures = {{0x000000, 0xFFFFFF}};  // every sector of both banks
  Start(o);
  ASSERT_NO_FATAL_FAILURE(Boot());
  ASSERT_EQ(Ask({0x04, 0x4B, 0x00, 0x01, 0x00, 0x00}), (Bytes{0x04, 0x00}));

  // Chip erase: one reply, 23 + 16 entries.
  const Bytes chip = Ask({0x0A});
  ASSERT_EQ(chip.size(), 4u + 39 * 5);
  EXPECT_EQ(chip[1], 0x21);
  EXPECT_EQ(chip[2], 39);
  EXPECT_EQ(Bytes(chip.begin() + 4, chip.begin() + 14), (Bytes{0, 0, 0, 0, 0x21, 0x00, 0x20, 0, 0, 0x21}));

  // Sector erase over both banks: 39 x 8 list bytes, 252 in the first reply,
  // 60 in the continuation.
  const Bytes first = Ask(Cat({{0x07}, Le32(0), Le32(0xC0FFFF), Le32(0)}));
  ASSERT_EQ(first.size(), 256u);
  EXPECT_EQ(first[2], 39);
  const Bytes next = Ask(Cat({{0xF7}, Bytes(12, 0)}));
  ASSERT_EQ(next.size(), 2u + 39 * 8 - 252);
  EXPECT_EQ(next[0], 0xF7);
  EXPECT_EQ(next[1], 0x21);
  EXPECT_TRUE(sim_->Snapshot().deviations.empty());
}

TEST_F(SimTest, ResidentLoaderAnswersTheBaudCodeAndStartsTheFlashProgram) {
  ksim::SimOptions o;
  o.bootstrap.resident = true;
  Start(o);
  host_->Write({0x00, 0x00, 0x09});
  EXPECT_EQ(host_->Read(1), Bytes{0xF6});
  EXPECT_EQ(Ask({0x01}).at(0), 0x01);
}

// Each fault as the host meets it at the first step it affects.
struct FaultCase {
  const char* name;
  void (*configure)(ksim::SimOptions&);
  void (*check)(ScriptedHost&, ksim::Simulator&);
};

const FaultCase kFaults[] = {
    {"IgnoredSyncByte", [](ksim::SimOptions& o) { o.bootstrap.ignore_sync = 1; },
     [](ScriptedHost& h, ksim::Simulator&) {
       h.Write({0x00});
       EXPECT_TRUE(h.Read(1, 300).empty());
       h.Write({0x00});
       EXPECT_EQ(h.Read(1), Bytes{0xD5});
     }},
    {"LoaderErrorFrame", [](ksim::SimOptions& o) { o.bootstrap.frame_errors[1] = 3; },
     [](ScriptedHost& h, ksim::Simulator& s) {
       ASSERT_NO_FATAL_FAILURE(StartBootLoader(h, s.Board()));
       h.Write(Framed({0x01, 0x20, 0x00, 0x00, 0x01, s.Board().flash.stream[0]}));
       EXPECT_EQ(h.Read(4), (Bytes{0x15, 0x00, 0x03, 0xE8}));
     }},
    {"SlowReply", [](ksim::SimOptions& o) { o.station.reply_delay_ms = 400; },
     [](ScriptedHost& h, ksim::Simulator& s) {
       ASSERT_NO_FATAL_FAILURE(BootBoard(h, s.Board()));
       ASSERT_EQ(h.SendTelegram({0x0F}), 0x10);
       Bytes reply;
       EXPECT_FALSE(h.ReceiveTelegram(&reply, 150));
       ASSERT_TRUE(h.ReceiveTelegram(&reply));
       EXPECT_EQ(reply, (Bytes{0xEE, 0x0F}));
     }},
    {"SlowLoader", [](ksim::SimOptions& o) { o.bootstrap.reply_delay_ms = 300; },
     [](ScriptedHost& h, ksim::Simulator&) {
       h.Write({0x00});
       EXPECT_TRUE(h.Read(1, 100).empty());
       EXPECT_EQ(h.Read(1), Bytes{0xD5});
     }},
    {"PacedLine", [](ksim::SimOptions& o) { o.pace_baud = 4800; },
     [](ScriptedHost& h, ksim::Simulator&) {
       h.Write({0x00});
       ASSERT_EQ(h.Read(1), Bytes{0xD5});
       // 132 characters at 480 per second take at least 275 ms to arrive.
       const auto t0 = std::chrono::steady_clock::now();
       Bytes b(ksim::kPingProgram.begin(), ksim::kPingProgram.end());
       b.push_back(0x00);
       h.Write(b);
       ASSERT_EQ(h.Read(1), Bytes{0xD5});
       EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
     }},
    {"WrongLoaderCheckByte", [](ksim::SimOptions&) {},
     [](ScriptedHost& h, ksim::Simulator& s) {
       ASSERT_NO_FATAL_FAILURE(StartBootLoader(h, s.Board()));
       h.Write({0x01, 0x20, 0x00, 0x00, 0x01, 0x00, 0x00});
       EXPECT_EQ(h.Read(4), (Bytes{0x15, 0x00, 0x02, 0xE9}));
       EXPECT_EQ(s.Snapshot().deviations.size(), 1u);
     }},
};

class SimFaultTest : public SimTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimFaultTest, HostSeesTheFault) {
  ksim::SimOptions o;
  GetParam().configure(o);
  Start(o);
  GetParam().check(*host_, *sim_);
}

INSTANTIATE_TEST_SUITE_P(Faults, SimFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SimTest, CorrectBlocksAreRefusedOnRequest) {
  ksim::SimOptions o;
  o.line.nak_rate = 1.0;  // every block the host sends is refused
  Start(o);
  ASSERT_NO_FATAL_FAILURE(Boot());
  EXPECT_EQ(host_->SendTelegram({0x01}), 0x15);
  EXPECT_GE(sim_->Snapshot().naks_sent, 1u);
}

TEST_F(SimTest, StopsAnsweringAfterTheLimit) {
  ksim::SimOptions o;
  o.station.answer_limit = 1;
  Start(o);
  ASSERT_NO_FATAL_FAILURE(Boot());
  EXPECT_EQ(Ask({0x01}).size(), 6u);
  EXPECT_EQ(host_->SendTelegram({0x01}), 0x10);  // taken by the link, never answered
  Bytes none;
  EXPECT_FALSE(host_->ReceiveTelegram(&none, 500));
  EXPECT_EQ(host_->SendTelegram({0x01}, 300), -1);  // the board is silent now
}

}  // namespace
