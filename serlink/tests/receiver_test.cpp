// The receiver state machine driven by characters and time-outs alone.
#include <gtest/gtest.h>

#include <vector>

#include "serlink/link/receiver.h"

namespace serlink {
namespace {

constexpr int kTimeOut = -1;  // a time-out event in an input script
// Given as buffer_size: the runner then makes an empty buffer and skips Append, so the receiver
// has nowhere to put a telegram.
constexpr int kNoEcb = -1;    // no ECB registered

// Keeps answers and completions in order of arrival. The ECB pointers are borrowed from the test
// body, so each test declares its ECBs to live as long as the checks.
struct Recorder : ReceiverOutput {
  std::vector<uint8_t> sent;
  std::vector<Ecb*> completed;
  void SendChar(uint8_t c) override { sent.push_back(c); }
  void Completed(Ecb* ecb) override { completed.push_back(ecb); }
};

struct Case {
  const char* name;
  int buffer_size;
  // Wider than a byte so that kTimeOut (-1) cannot collide with a character from 0 to 255.
  std::vector<int> input;
  std::vector<uint8_t> sent;
  uint16_t flags;
  std::vector<uint8_t> data;  // received, when completed
  // The value returned by the last event alone, since earlier ones are overwritten. It is nonzero
  // just in the rows whose telegram is still running, those with flags 0x80.
  uint32_t last_limit;
};

// BCC of a block: data as transmitted, DLE, ETX/ETB.
int Bcc(std::vector<int> chars) {
  // XOR makes a doubled DLE cancel itself, which is why the doubled_dle row leaves the pair out.
  // For 'a', DLE, ETX the result is 0x61 ^ 0x10 ^ 0x03 = 0x72.
  int b = 0;
  for (int c : chars) b ^= c;
  return b;
}

const int A = 'a', B = 'b', C = 'c', D = 'd';
// Plain int, like the result of Bcc, because the braced lists in the range-for loops below need a
// single element type.
const int STX = kStx, ETX = kEtx, DLE = kDle, NAK = kNak, ETB = kEtb;

// Flags are compared as a whole word, so a row must list leftovers too. In the wrong_bcc row 0x55
// arrives where 0x72 is due: the answer is NAK, the repeated block completes, and 0x03 shows the
// repeat bit beside the 0x01 found in each completed row.
const Case kCases[] = {
    {"complete_telegram", 3, {STX, A, B, C, DLE, ETX, Bcc({A, B, C, DLE, ETX})}, {DLE, DLE}, 0x01, {'a', 'b', 'c'}, 0},
    {"doubled_dle_is_one_data_byte", 4, {STX, DLE, DLE, A, DLE, ETX, Bcc({A, DLE, ETX})}, {DLE, DLE}, 0x01,
     {0x10, 'a'}, 0},
    {"blocks_are_appended",
     4,
     {STX, A, DLE, ETB, Bcc({A, DLE, ETB}), STX, B, DLE, ETX, Bcc({B, DLE, ETX})},
     {DLE, DLE, DLE, DLE},
     0x01,
     {'a', 'b'},
     0},
    {"after_etb_the_next_block_is_due_within_qvz", 4, {STX, A, DLE, ETB, Bcc({A, DLE, ETB})}, {DLE, DLE}, 0x80, {}, 1000},
    {"wrong_bcc_drops_the_block_and_the_repeat_counts",
     4,
     {STX, A, DLE, ETX, 0x55, STX, B, DLE, ETX, Bcc({B, DLE, ETX})},
     {DLE, NAK, DLE, DLE},
     0x03,
     {'b'},
     0},
    {"third_wrong_bcc_fails_the_telegram",
     4,
     {STX, A, DLE, ETX, 0, STX, A, DLE, ETX, 0, STX, A, DLE, ETX, 0},
     {DLE, NAK, DLE, NAK, DLE, NAK},
     0x42,
     {},
     0},
    {"fourth_byte_into_three_overflows", 3, {STX, A, B, C, D}, {DLE, NAK}, 0x50, {}, 0},
    {"overflowed_buffer_refuses_the_block_and_the_next_telegram",
     3,
     {STX, A, B, C, D, DLE, ETX, Bcc({A, B, C, DLE, ETX}), STX},
     {DLE, NAK, NAK, NAK},
     0x52,
     {},
     0},
    {"character_other_than_stx_while_idle", 3, {A}, {NAK}, 0x20, {}, 0},
    {"stx_clears_the_idle_complaint", 3, {A, STX}, {NAK, DLE}, 0x80, {}, 1000},
    {"dle_followed_by_other_character", 3, {STX, A, DLE, B}, {DLE, NAK}, 0x60, {}, 0},
    {"time_out_inside_a_block", 3, {STX, A, kTimeOut}, {DLE, NAK}, 0x44, {}, 0},
    {"stx_without_ecb", kNoEcb, {STX}, {NAK}, 0, {}, 0},
    {"data_byte_restarts_the_character_delay", 3, {STX, A}, {DLE}, 0x80, {}, 200},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Failures then show the row's name instead of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReceiverCases : public ::testing::TestWithParam<Case> {};

TEST_P(ReceiverCases, AnswersFlagsAndData) {
  const Case& c = GetParam();
  Receiver rx;
  // The table depends on these numbers: the third bad BCC ends the telegram, 200 comes back after
  // a data byte and 1000 while a block is due.
  rx.Configure({3, 200, 1000});
  std::vector<uint8_t> buffer(c.buffer_size > 0 ? static_cast<size_t>(c.buffer_size) : 0);
  Ecb ecb;
  ecb.buffer = buffer.data();
  ecb.length = static_cast<uint16_t>(buffer.size());
  if (c.buffer_size != kNoEcb) rx.Append(&ecb);

  Recorder out;
  uint32_t limit = 0;
  for (int event : c.input)
    limit = event == kTimeOut ? rx.OnTimeOut(out) : rx.OnChar(static_cast<uint8_t>(event), out);

  EXPECT_EQ(out.sent, c.sent);
  EXPECT_EQ(ecb.flags, c.flags);
  EXPECT_EQ(limit, c.last_limit);
  if (c.flags & ecb_flag::kDone) {
    // ASSERT rather than EXPECT, so that count and data are not examined for a telegram that never
    // completed.
    ASSERT_EQ(out.completed, std::vector<Ecb*>{&ecb});
    EXPECT_EQ(rx.Head(), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + ecb.count), c.data);
  } else {
    EXPECT_TRUE(out.completed.empty());
  }
}

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Receiver, ReceiverCases, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Receiver, RegisteringAnEcbTwiceKeepsTheQueueALine) {
  Receiver rx;
  rx.Configure({3, 200, 1000});
  uint8_t a_buf[2], b_buf[2];
  Ecb a{a_buf, 2}, b{b_buf, 2};
  rx.Append(&a);
  rx.Append(&b);
  // Appending a queued ECB again must neither move it nor link it twice; TakeAll still yields a,
  // then b.
  rx.Append(&a);
  const std::vector<Ecb*> all = rx.TakeAll();
  EXPECT_EQ(all, (std::vector<Ecb*>{&a, &b}));
}

TEST(Receiver, CompletionMakesTheNextEcbTheHead) {
  Receiver rx;
  rx.Configure({3, 200, 1000});
  uint8_t a_buf[1], b_buf[1];
  Ecb a{a_buf, 1}, b{b_buf, 1};
  rx.Append(&a);
  rx.Append(&b);
  Recorder out;
  // One byte into a one-byte buffer also shows that a full buffer is not yet an overflow.
  for (int ch : {STX, A, DLE, ETX, Bcc({A, DLE, ETX})}) rx.OnChar(static_cast<uint8_t>(ch), out);
  EXPECT_EQ(a.flags, 0x01);
  EXPECT_EQ(rx.Head(), &b);
  for (int ch : {STX, B, DLE, ETX, Bcc({B, DLE, ETX})}) rx.OnChar(static_cast<uint8_t>(ch), out);
  EXPECT_EQ(b_buf[0], 'b');
  EXPECT_EQ(b.flags, 0x01);
}

// A yield (the sender gave way) answers the other station's STX with DLE even
// though the receiver looks busy, and a silent peer frees it by time-out.
TEST(Receiver, YieldTakesTheNextCharacterAndTimesOut) {
  Receiver rx;
  rx.Configure({3, 200, 1000});
  uint8_t buf[4];
  Ecb ecb{buf, 4};
  rx.Append(&ecb);
  rx.RequestYield();
  rx.SetBusy();
  Recorder out;
  // The 1000 is the wait for the first character of the block; the single time-out below stands
  // for its expiry.
  EXPECT_EQ(rx.OnChar(kStx, out), 1000u);
  EXPECT_EQ(out.sent, std::vector<uint8_t>{kDle});
  EXPECT_TRUE(rx.busy());
  rx.OnTimeOut(out);
  EXPECT_FALSE(rx.busy());
}

}  // namespace
}  // namespace serlink
