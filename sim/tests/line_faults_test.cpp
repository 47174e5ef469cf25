// The line's seeded faults: one per telegram, on the kind of character and
// the side asked for, and nowhere else.
#include <gtest/gtest.h>

#include <vector>

#include "platform/fake_serial.h"
#include "sim/io/line_port.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ksim::char_kind::kAnswer;
using ksim::char_kind::kBcc;
using ksim::char_kind::kData;
using ksim::char_kind::kEnd;
using ksim::char_kind::kStx;

constexpr uint8_t STX = 0x02, ETX = 0x03, DLE = 0x10;

// One telegram of the host and the board's two answers, through the line.
struct Passed {
  Bytes host;   // what the board's receiver saw
  Bytes board;  // what went to the host
};

Passed OneTelegram(const ksim::LineFaults& faults, const Bytes& data) {
  plat::FakeSerialPort inner;
  ksim::LineCounters counters;
  ksim::LinePort line(inner, 0, faults, counters);
  line.SetLinkActive(true);
  Passed p;
  auto host_sends = [&](const Bytes& bytes) {
    inner.PushInput(bytes);
    uint8_t buf[256];
    const int n = line.Read(buf, sizeof buf, 0);
    p.host.insert(p.host.end(), buf, buf + (n > 0 ? n : 0));
  };
  auto board_sends = [&](uint8_t c) { line.Write(&c, 1); };
  host_sends({STX});
  board_sends(DLE);
  Bytes block = data;
  uint8_t bcc = DLE ^ ETX;
  for (uint8_t c : data) bcc ^= c;
  block.insert(block.end(), {DLE, ETX, bcc});
  host_sends(block);
  board_sends(DLE);
  p.board = inner.Written();
  return p;
}

// Positions where `got` first leaves `want` (a drop or a spoilt character).
size_t FirstDifference(const Bytes& got, const Bytes& want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return i;
}

TEST(LineFaults, ATelegramFaultHitsOnlyTheKindAndSideAskedFor) {
  Bytes data;
  uint8_t bcc = DLE ^ ETX;
  for (uint8_t c = 0x41; c < 0x41 + 40; ++c) {  // all different: a drop shows where it was
    data.push_back(c);
    bcc ^= c;
  }
  Bytes host{STX};
  host.insert(host.end(), data.begin(), data.end());
  host.insert(host.end(), {DLE, ETX, bcc});
  const Bytes board{DLE, DLE};
  struct Case {
    unsigned kind;
    bool from_board;
    size_t first, last;  // where in that side's characters the fault may fall
  } cases[] = {
      {kStx, false, 0, 0},    {kData, false, 1, 32}, {kEnd, false, 42, 42},
      {kBcc, false, 43, 43},  {kAnswer, true, 0, 1},
  };
  for (const Case& c : cases) {
    for (uint32_t seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE(testing::Message() << "kind " << c.kind << " seed " << seed);
      ksim::LineFaults f;
      f.seed = seed;
      f.telegram_rate = 1.0;
      f.kinds = c.kind;
      f.from_board = c.from_board;
      f.from_host = !c.from_board;
      const Passed p = OneTelegram(f, data);
      const Bytes& hit = c.from_board ? p.board : p.host;
      const Bytes& want = c.from_board ? board : host;
      EXPECT_EQ(c.from_board ? p.host : p.board, c.from_board ? host : board);  // the other side is clean
      const size_t at = FirstDifference(hit, want);
      ASSERT_NE(hit, want);
      EXPECT_GE(at, c.first);
      EXPECT_LE(at, c.last);
      // One fault: past it the rest passes as it was (shifted by a drop).
      const size_t skip = hit.size() < want.size() ? 1 : 0;
      EXPECT_EQ(Bytes(hit.begin() + static_cast<long>(at + 1 - skip), hit.end()),
                Bytes(want.begin() + static_cast<long>(at + 1), want.end()));
    }
  }
}

}  // namespace
