/*
 * Checks how typed port text becomes a PortName: a COM number in normal form or an absolute device
 * path, with everything else refused instead of guessed. Parse yields an empty optional on
 * refusal, and PortNameRefusal builds the message for the user from the same text.
 */
#include "platform/port_name.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/serial.h"

namespace {

struct Case {
  const char* text;
  const char* port;  // nullptr: refused
  int number;
};

// Case, outer blanks, a leading "\\.\" prefix and leading zeros are normalised, so " Com7 " gives
// COM7 and "COM03" gives COM3. A path keeps its spelling.
TEST(PortName, ParsesComNamesAndDevicePathsAndRefusesTheRest) {
  const Case cases[] = {
      {"COM3", "COM3", 3},
      {"com10", "COM10", 10},
      {" Com7 ", "COM7", 7},
      {"\\\\.\\COM12", "COM12", 12},
      {"COM03", "COM3", 3},
      {"/dev/ttyUSB0", "/dev/ttyUSB0", 0},
      {"/dev/serial/by-id/usb-Ada_X-if00", "/dev/serial/by-id/usb-Ada_X-if00", 0},
      {"\\\\.\\/dev/pts/4", "/dev/pts/4", 0},
      // What used to fall back to port 1 or to some number inside the text.
      {"COMX", nullptr, 0},
      {"COM0", nullptr, 0},
      {"COM", nullptr, 0},
      {"COM-3", nullptr, 0},
      {"COM3x", nullptr, 0},
      {"X3", nullptr, 0},
      {"3", nullptr, 0},
      {"", nullptr, 0},
      {"/", nullptr, 0},
      {"dev/ttyUSB0", nullptr, 0},
      {"COM123456", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<plat::PortName> p = plat::PortName::Parse(c.text);
    if (c.port == nullptr) {
      EXPECT_FALSE(p.has_value());
      continue;
    }
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->text(), c.port);
    EXPECT_EQ(p->number(), c.number);
    // Number 0 can mark a device path because COM0 is refused and so never occurs as a port.
    EXPECT_EQ(p->is_device_path(), c.number == 0);
  }
}

TEST(PortName, ComNumbersStartAtOneAndPathsResolveToThemselves) {
  // Both ways of making a port must compare equal.
  EXPECT_EQ(plat::PortName::Com(5), plat::PortName::Parse("com5"));
  EXPECT_THROW(plat::PortName::Com(0), std::invalid_argument);
  EXPECT_EQ(plat::PortName::Parse("/dev/pts/9")->Device(), "/dev/pts/9");
  EXPECT_EQ(plat::PortName::Com(1).Device(), plat::ComPortDevice(1));
  const std::string refusal = plat::PortNameRefusal("COMX");
  // The refusal quotes the rejected text and states the accepted form.
  EXPECT_NE(refusal.find("\"COMX\""), std::string::npos) << refusal;
  EXPECT_NE(refusal.find(plat::kPortNameForm), std::string::npos) << refusal;
}

}  // namespace
