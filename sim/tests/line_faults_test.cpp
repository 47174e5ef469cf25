// The line's seeded faults over a pseudo-terminal: a picked telegram gets one
// fault, on the kind of character and the side asked for and nowhere else;
// the one-per-telegram cap holds against high character rates; a seed always
// gives the same line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "scripted_host.h"
#include "sim/io/forwarding_port.h"
#include "sim/io/line_port.h"
#include "sim/io/pty_port.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace kind = ksim::char_kind;

constexpr uint8_t STX = 0x02, ETX = 0x03, DLE = 0x10;

// Counts the characters crossing between the line and the terminal, so either
// end knows how many to wait for, faults or not.
class CountingPort : public ksim::ForwardingPort {
 public:
  using ForwardingPort::ForwardingPort;
  std::atomic<size_t> read{0}, written{0};

  int Write(const uint8_t* data, size_t size) override { return Count(written, inner_.Write(data, size)); }
  int Read(uint8_t* data, size_t size, int timeout_ms) override {
    return Count(read, inner_.Read(data, size, timeout_ms));
  }
  int ReadExact(uint8_t* data, size_t size, int timeout_ms) override {
    return Count(read, inner_.ReadExact(data, size, timeout_ms));
  }

 private:
  static int Count(std::atomic<size_t>& counter, int n) {
    if (n > 0) counter += static_cast<size_t>(n);
    return n;
  }
};

// The board's port on a pseudo-terminal behind the faulty line, and the host
// on the terminal's other end.
class Line {
 public:
  explicit Line(const ksim::LineFaults& faults) {
    std::string error;
    pty_ = ksim::PtyPort::Create(&error);
    if (!pty_) throw std::runtime_error("no pseudo-terminal: " + error);
    counted_ = std::make_unique<CountingPort>(*pty_);
    line_ = std::make_unique<ksim::LinePort>(*counted_, 0, faults, counters_);
    line_->SetLinkActive(true);
    host_ = std::make_unique<ksim_test::ScriptedHost>(pty_->DevicePath());
    if (!host_->ok()) throw std::runtime_error("cannot open " + pty_->DevicePath());
  }

  // The host sends; what the board's receiver took from the line.
  Bytes ToBoard(const Bytes& sent) {
    host_->Write(sent);
    const size_t until = counted_->read + sent.size();
    const auto watchdog = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Bytes got;
    while (counted_->read < until && std::chrono::steady_clock::now() < watchdog) {
      uint8_t buf[256];
      const int n = line_->Read(buf, sizeof buf, 1000);
      if (n < 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }

  // The board sends; what reached the host.
  Bytes ToHost(const Bytes& sent) {
    const size_t before = counted_->written;
    line_->Write(sent.data(), sent.size());
    return host_->Read(counted_->written - before, 10000);
  }

  uint64_t Faults() const { return counters_.faults; }
  uint64_t ZeroDropsSpoilt() const { return counters_.zero_drops_spoilt; }

 private:
  ksim::LineCounters counters_;
  std::unique_ptr<ksim::PtyPort> pty_;
  std::unique_ptr<CountingPort> counted_;
  std::unique_ptr<ksim::LinePort> line_;
  std::unique_ptr<ksim_test::ScriptedHost> host_;
};

// STX, the data, DLE ETX and the block check: positions 0, 1..n, n+1, n+2, n+3.
Bytes Telegram(const Bytes& data) {
  Bytes t;
  t.push_back(STX);
  uint8_t bcc = DLE ^ ETX;
  for (const uint8_t c : data) {
    t.push_back(c);
    bcc ^= c;
  }
  t.push_back(DLE);
  t.push_back(ETX);
  t.push_back(bcc);
  return t;
}

// Forty data characters, all different, none a control character: a dropped
// one shows where it was, a spoilt one cannot hide among its neighbours.
Bytes Data() {
  Bytes d;
  for (uint8_t c = 0x41; c < 0x41 + 40; ++c) d.push_back(c);
  return d;
}

// What each side's receiver got during one telegram and its two answers.
struct Seen {
  Bytes by_board, by_host;
};

Seen Exchange(Line& line, bool board_sends, const Bytes& telegram) {
  const Bytes answers{DLE, DLE};
  Seen s;
  if (board_sends) {
    s.by_host = line.ToHost(telegram);
    s.by_board = line.ToBoard(answers);
  } else {
    s.by_board = line.ToBoard(telegram);
    s.by_host = line.ToHost(answers);
  }
  return s;
}

// Where `got` holds a single fault against `want`: the index of the spoilt or
// dropped character, or -1 when `got` is clean; -2 when it is neither.
int OneFaultAt(const Bytes& got, const Bytes& want) {
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  if (got == want) return -1;
  const bool spoilt = got.size() == want.size() && Bytes(got.begin() + at + 1, got.end()) ==
                                                      Bytes(want.begin() + at + 1, want.end());
  const bool dropped = got.size() + 1 == want.size() && Bytes(got.begin() + at, got.end()) ==
                                                            Bytes(want.begin() + at + 1, want.end());
  return spoilt || dropped ? static_cast<int>(at) : -2;
}

struct PlacementCase {
  const char* name;
  bool board_sends;  // whose telegram
  unsigned kinds;
  bool from_board, from_host;
  bool hits_board;   // whose characters the fault must hit
  int first, last;   // where in them; first -1: no fault at all
};

// In the telegram's characters: STX 0, data 1..40 (a fault among the first
// 32), DLE 41, ETX 42, check 43. In the answers: the DLEs 0 and 1.
const PlacementCase kPlacement[] = {
    {"host STX", false, kind::kStx, false, true, false, 0, 0},
    {"host data", false, kind::kData, false, true, false, 1, 32},
    {"host end", false, kind::kEnd, false, true, false, 42, 42},
    {"host check", false, kind::kBcc, false, true, false, 43, 43},
    {"board answers", false, kind::kAnswer, true, false, true, 0, 1},
    {"board STX", true, kind::kStx, true, false, true, 0, 0},
    {"board data", true, kind::kData, true, false, true, 1, 32},
    {"board end", true, kind::kEnd, true, false, true, 42, 42},
    {"board check", true, kind::kBcc, true, false, true, 43, 43},
    {"host answers", true, kind::kAnswer, false, true, false, 0, 1},
    // Kinds the telegram has only on the side that is spared: no fault.
    {"host telegram, board's data", false, kind::kData, true, false, false, -1, -1},
    {"board telegram, board's answers", true, kind::kAnswer, true, false, false, -1, -1},
};

TEST(LineFaults, APickedTelegramGetsOneFaultOnTheKindAndSideAskedFor) {
  const Bytes telegram = Telegram(Data());
  const Bytes answers{DLE, DLE};
  for (const PlacementCase& c : kPlacement) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
      ksim::LineFaults f;
      f.seed = seed;
      f.telegram_rate = 1.0;
      f.kinds = c.kinds;
      f.from_board = c.from_board;
      f.from_host = c.from_host;
      Line line(f);
      const Seen s = Exchange(line, c.board_sends, telegram);
      const Bytes& want_board = c.board_sends ? answers : telegram;  // what the board should have got
      const Bytes& want_host = c.board_sends ? telegram : answers;
      const int at_board = OneFaultAt(s.by_board, want_board);  // the host's characters
      const int at_host = OneFaultAt(s.by_host, want_host);     // the board's characters
      if (c.first < 0) {
        EXPECT_EQ(at_board, -1);
        EXPECT_EQ(at_host, -1);
        EXPECT_EQ(line.Faults(), 0u);
        continue;
      }
      const int hit = c.hits_board ? at_host : at_board;
      EXPECT_EQ(c.hits_board ? at_board : at_host, -1) << "the other side's characters are clean";
      EXPECT_GE(hit, c.first);
      EXPECT_LE(hit, c.last);
      EXPECT_EQ(line.Faults(), 1u);
    }
  }
}

// Rates this high put several faults into every telegram; the cap, asked for
// or implied by faults per telegram, leaves one at most, from a telegram's STX
// to the next, both directions counted.
struct CapCase {
  const char* name;
  bool one_per_telegram;
  double telegram_rate;
  bool capped;
};
const CapCase kCaps[] = {
    {"one per telegram", true, 0, true},
    {"faults per telegram", false, 1.0, true},
    {"neither", false, 0, false},
};

TEST(LineFaults, OnePerTelegramCapsTheCharacterRates) {
  const Bytes telegram = Telegram(Data());
  const Bytes answers{DLE, DLE};
  for (const CapCase& c : kCaps) {
    ksim::LineFaults f;
    f.seed = 7;
    f.corrupt_rate = 0.1;
    f.drop_rate = 0.1;
    f.one_per_telegram = c.one_per_telegram;
    f.telegram_rate = c.telegram_rate;
    Line line(f);
    uint64_t most = 0, hit = 0;
    for (int t = 0; t < 12; ++t) {
      SCOPED_TRACE(testing::Message() << c.name << ", telegram " << t);
      const bool board_sends = t % 2 == 1;
      const uint64_t before = line.Faults();
      const Seen s = Exchange(line, board_sends, telegram);
      const uint64_t faults = line.Faults() - before;
      most = std::max(most, faults);
      hit += faults > 0 ? 1 : 0;
      if (!c.capped) continue;
      ASSERT_LE(faults, 1u);
      const int at_board = OneFaultAt(s.by_board, board_sends ? answers : telegram);
      const int at_host = OneFaultAt(s.by_host, board_sends ? telegram : answers);
      EXPECT_TRUE(at_board != -2 && at_host != -2 && (at_board == -1 || at_host == -1))
          << "one spoilt or lost character in one direction";
      EXPECT_EQ(faults == 1, at_board >= 0 || at_host >= 0);
    }
    SCOPED_TRACE(c.name);
    if (c.capped) EXPECT_GE(hit, 6u) << "the rates still hit many telegrams";
    else EXPECT_GE(most, 3u) << "without the cap a telegram takes several";
  }
}

// Both directions, a telegram each way and the per-telegram and character
// faults together: the same seed gives the same characters on both ends.
TEST(LineFaults, ASeedAlwaysGivesTheSameLine) {
  const Bytes telegram = Telegram(Data());
  auto run = [&](uint32_t seed) {
    ksim::LineFaults f;
    f.seed = seed;
    f.telegram_rate = 0.5;
    f.corrupt_rate = 0.01;
    Line line(f);
    std::vector<Seen> seen;
    for (int t = 0; t < 8; ++t) seen.push_back(Exchange(line, t % 2 == 1, telegram));
    return seen;
  };
  auto same = [](const std::vector<Seen>& a, const std::vector<Seen>& b) {
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].by_board != b[i].by_board || a[i].by_host != b[i].by_host) return false;
    return true;
  };
  std::vector<Seen> first_seed;
  bool seeds_differ = false;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const std::vector<Seen> a = run(seed);
    EXPECT_TRUE(same(a, run(seed)));
    if (seed == 1) first_seed = a;
    else seeds_differ = seeds_differ || !same(a, first_seed);
  }
  EXPECT_TRUE(seeds_differ);
}

// The loss of a data 0x00 leaves the XOR block check as it was; unless asked
// to lose it, the line spoils such a character instead, which the check sees.
TEST(LineFaults, ADataZeroPickedForLossIsSpoiltUnlessAsked) {
  const Bytes telegram = Telegram(Bytes(40, 0x00));
  for (const bool lose : {false, true}) {
    uint64_t lost = 0, made_spoilt = 0;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(testing::Message() << (lose ? "losing" : "spoiling") << ", seed " << seed);
      ksim::LineFaults f;
      f.seed = seed;
      f.telegram_rate = 1.0;
      f.kinds = kind::kData;
      f.from_board = false;
      f.lose_zero_data = lose;
      Line line(f);
      const Bytes got = line.ToBoard(telegram);
      ASSERT_GE(OneFaultAt(got, telegram), 1);
      lost += got.size() < telegram.size() ? 1 : 0;
      made_spoilt += line.ZeroDropsSpoilt();
    }
    if (lose) {
      EXPECT_GT(lost, 0u);
      EXPECT_EQ(made_spoilt, 0u);
    } else {
      EXPECT_EQ(lost, 0u);
      EXPECT_GT(made_spoilt, 0u);
    }
  }
}

}  // namespace

namespace {

// Each side's drop rate hits only that side's characters, 0x00 included.
TEST(LineFaults, ASideDropRateLosesThatSidesCharactersZerosIncluded) {
  const Bytes telegram = Telegram(Bytes(40, 0x00));
  for (const bool board : {true, false}) {
    SCOPED_TRACE(board ? "board side" : "host side");
    ksim::LineFaults f;
    f.kinds = kind::kData;
    (board ? f.board_drop_rate : f.host_drop_rate) = 0.2;
    Line line(f);
    const Bytes to_host = line.ToHost(telegram);
    const Bytes to_board = line.ToBoard(telegram);
    EXPECT_EQ(to_host.size() < telegram.size(), board);
    EXPECT_EQ(to_board.size() < telegram.size(), !board);
  }
}

// The planned loss takes the first 0x00 from its data byte on, in the nth
// telegram of its side that starts with its command, and nothing else.
TEST(LineFaults, APlannedZeroLossHitsItsTelegramOnly) {
  const Bytes other = Telegram({0x0C, 0x00});
  const Bytes reply = Telegram({0x05, 0x00});
  ksim::LineFaults f;
  f.lose_zero = {true, true, 0x05, 2, 1};
  Line line(f);
  EXPECT_EQ(line.ToHost(other), other);
  EXPECT_EQ(line.ToBoard(reply), reply);  // the host's telegrams are spared
  EXPECT_EQ(line.ToHost(reply), reply);   // the first reply to 0x05 too
  EXPECT_EQ(OneFaultAt(line.ToHost(reply), reply), 2);
  EXPECT_EQ(line.ToHost(reply), reply);  // once only
  EXPECT_EQ(line.Faults(), 1u);
}

}  // namespace
