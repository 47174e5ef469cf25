// A serial device's by-id name and USB identity, from a small sysfs and
// /dev tree laid out as the kernel and udev lay them out.
#include "platform/port_details.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class PortDetailsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/flsysXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    sys_ = root_ / "sys";
    by_id_ = root_ / "dev/serial/by-id";
    fs::create_directories(by_id_);
    // An FTDI-like adapter on ttyUSB7, the attributes on its USB device two levels up.
    const fs::path usb = sys_ / "devices/pci0000:00/usb1/1-2";
    Attribute(usb / "idVendor", "0403\n");
    Attribute(usb / "idProduct", "6001\n");
    Attribute(usb / "manufacturer", "FTDI\n");
    Attribute(usb / "product", "FT232R USB UART\n");
    Attribute(usb / "serial", "A10KXYZ\n");
    fs::create_directories(usb / "1-2:1.0/ttyUSB7");
    Device("ttyUSB7", usb / "1-2:1.0/ttyUSB7");
    fs::create_symlink("../../ttyUSB7", by_id_ / "usb-FTDI_FT232R_USB_UART_A10KXYZ-if00-port0");
    // A built-in port: a device in sysfs without any USB ancestor, and no by-id name.
    fs::create_directories(sys_ / "devices/platform/serial8250/tty/ttyS0");
    Device("ttyS0", sys_ / "devices/platform/serial8250/tty/ttyS0");
  }
  void TearDown() override { fs::remove_all(root_); }

  static void Attribute(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  void Device(const std::string& name, const fs::path& sys_device) {
    std::ofstream(root_ / "dev" / name).put('\0');
    fs::create_directories(sys_ / "class/tty" / name);
    fs::create_symlink(sys_device, sys_ / "class/tty" / name / "device");
  }
  plat::PortDetails Read(const fs::path& device) { return plat::ReadPortDetails(device, sys_, by_id_); }

  fs::path root_, sys_, by_id_;
};

TEST_F(PortDetailsTree, AUsbAdapterIsKnownByItsDeviceAndByItsStableName) {
  const fs::path by_id = by_id_ / "usb-FTDI_FT232R_USB_UART_A10KXYZ-if00-port0";
  for (const fs::path& name : {root_ / "dev/ttyUSB7", by_id}) {
    const plat::PortDetails d = Read(name);
    EXPECT_TRUE(d.usb()) << name;
    EXPECT_EQ(d.by_id, by_id.string());
    EXPECT_EQ(d.vendor_id, "0403");
    EXPECT_EQ(d.product_id, "6001");
    EXPECT_EQ(d.manufacturer, "FTDI");
    EXPECT_EQ(d.product, "FT232R USB UART");
    EXPECT_EQ(d.serial, "A10KXYZ");
  }
}

TEST_F(PortDetailsTree, PortsWithoutUsbOrByIdNameOrDeviceHaveEmptyDetails) {
  const plat::PortDetails builtin = Read(root_ / "dev/ttyS0");
  EXPECT_FALSE(builtin.usb());
  EXPECT_EQ(builtin.by_id, "");
  // A dangling stable name (the adapter was unplugged) leads nowhere.
  fs::create_symlink("../../ttyUSB9", by_id_ / "usb-Gone_Adapter_0001-if00-port0");
  const plat::PortDetails gone = Read(by_id_ / "usb-Gone_Adapter_0001-if00-port0");
  EXPECT_FALSE(gone.usb());
  EXPECT_EQ(gone.by_id, "");
}

TEST(PortListText, NamesTheDeviceAndWhatIsKnownOfTheAdapter) {
  const std::string by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ-if00-port0";
  struct Case {
    plat::PortDetails details;
    std::string text;
  } cases[] = {
      {{by_id, "0403", "6001", "FTDI", "FT232R USB UART", "A10KXYZ"},
       "/dev/ttyUSB0  FTDI FT232R USB UART (0403:6001) serial A10KXYZ  " + by_id},
      {{"", "1a86", "7523", "", "", ""}, "/dev/ttyUSB0  (1a86:7523)"},  // an adapter without strings
      {{by_id, "", "", "", "", ""}, "/dev/ttyUSB0  " + by_id},
      {{}, "/dev/ttyUSB0"},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::PortListText("/dev/ttyUSB0", c.details), c.text);
}

}  // namespace
