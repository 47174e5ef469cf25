// The board's characters in a USB adapter's frames: held until the timer's
// tick or a full packet, then handed on whole and in order.
#include "sim/io/framed_port.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "platform/fake_serial.h"

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> b(n);
  std::iota(b.begin(), b.end(), first);
  return b;
}

TEST(FramedPort, AFullPacketLeavesWithoutWaitingForTheTick) {
  plat::FakeSerialPort wire;
  ASSERT_TRUE(wire.Open("COM1").ok());
  ksim::FramedPort port(wire, 600000);  // a tick that never comes within the test
  const auto first = Bytes(5, 0);
  const auto rest = Bytes(ksim::FramedPort::kPacketChars - 5, 5);
  ASSERT_EQ(port.Write(first.data(), first.size()), 5);
  EXPECT_TRUE(wire.Written().empty());
  EXPECT_EQ(port.BytesPendingOut(), 5);
  ASSERT_EQ(port.Write(rest.data(), rest.size()), static_cast<int>(rest.size()));
  ASSERT_TRUE(port.Drain());
  EXPECT_EQ(wire.Written(), Bytes(ksim::FramedPort::kPacketChars, 0));
  EXPECT_EQ(wire.Calls(plat::FakeSerialCall::Write).size(), 1u) << "one packet, not character by character";

  const auto held = Bytes(3, 100);
  port.Write(held.data(), held.size());
  EXPECT_EQ(port.BytesPendingOut(), 3);
}

TEST(FramedPort, ASingleCharacterLeavesAtTheNextTick) {
  plat::FakeSerialPort wire;
  ASSERT_TRUE(wire.Open("COM1").ok());
  ksim::FramedPort port(wire, 16);
  for (uint8_t c : {0x10, 0x02}) {
    port.Write(&c, 1);
    ASSERT_TRUE(port.Drain());
  }
  EXPECT_EQ(wire.Written(), (std::vector<uint8_t>{0x10, 0x02}));
}

}  // namespace
