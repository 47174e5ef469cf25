#pragma once
// What the system knows of a serial device beyond its path: the stable name
// udev gives it below /dev/serial/by-id/ and, for a USB adapter, the vendor,
// product and serial number its USB device reports (from sysfs). They tell
// several adapters on one bench apart, and survive re-plugging.
#include <string>

#include "platform/export.h"

namespace plat {

struct PortDetails {
  std::string by_id;         // e.g. /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ-if00-port0
  std::string vendor_id;     // USB idVendor, 4 hex digits, e.g. "0403"
  std::string product_id;    // USB idProduct, e.g. "6001"
  std::string manufacturer;  // e.g. "FTDI"
  std::string product;       // e.g. "FT232R USB UART"
  std::string serial;        // e.g. "A10KXYZ"
  bool usb() const { return !vendor_id.empty(); }
};

// Details of `device` (a path, symlinks followed). Empty fields for what is
// not known; the roots are parameters for tests.
PLAT_API PortDetails ReadPortDetails(const std::string& device, const std::string& sys_root = "/sys",
                                     const std::string& by_id_dir = "/dev/serial/by-id");

// One line for a port list: the device, then what is known of the adapter,
// e.g. "/dev/ttyUSB0  FTDI FT232R USB UART (0403:6001) serial A10KXYZ
// /dev/serial/by-id/usb-FTDI_...-if00-port0" (two blanks between the parts).
PLAT_API std::string PortListText(const std::string& device, const PortDetails& details);

}  // namespace plat
