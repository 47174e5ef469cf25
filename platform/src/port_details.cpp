// A serial device's by-id name and USB identity, read from /dev and sysfs.
#include "platform/port_details.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace plat {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLevels = 8;          // tty -> port -> interface -> USB device, with room to spare
constexpr size_t kMaxAttribute = 255;  // sysfs strings are short; anything longer is cut

// One line of a sysfs attribute, without its line end; "" when unreadable.
std::string ReadAttribute(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[kMaxAttribute + 1];
  const ssize_t n = ::read(fd, buf, kMaxAttribute);
  ::close(fd);
  if (n <= 0) return "";
  std::string text(buf, static_cast<size_t>(n));
  const size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

// The USB device above the tty's device in sysfs: the first folder with an idVendor.
void ReadUsbIdentity(const std::string& tty_name, const fs::path& sys_root, PortDetails& d) {
  std::error_code ec;
  fs::path dir = fs::canonical(sys_root / "class/tty" / tty_name / "device", ec);
  if (ec) return;
  const fs::path root = fs::canonical(sys_root, ec);
  for (int level = 0; level < kMaxLevels && !ec && dir.has_relative_path() && dir != root; ++level) {
    if (fs::exists(dir / "idVendor", ec)) {
      d.vendor_id = ReadAttribute(dir / "idVendor");
      d.product_id = ReadAttribute(dir / "idProduct");
      d.manufacturer = ReadAttribute(dir / "manufacturer");
      d.product = ReadAttribute(dir / "product");
      d.serial = ReadAttribute(dir / "serial");
      return;
    }
    dir = dir.parent_path();
  }
}

// The first name below the by-id folder (in name order) that leads to `target`.
std::string ByIdName(const fs::path& target, const fs::path& by_id_dir) {
  std::vector<fs::path> names;
  std::error_code ec;
  for (fs::directory_iterator it(by_id_dir, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path());
  std::sort(names.begin(), names.end());
  for (const fs::path& name : names) {
    std::error_code resolve;
    if (fs::canonical(name, resolve) == target && !resolve) return name.string();
  }
  return "";
}

}  // namespace

PortDetails ReadPortDetails(const std::string& device, const std::string& sys_root, const std::string& by_id_dir) {
  PortDetails d;
  std::error_code ec;
  const fs::path target = fs::canonical(device, ec);
  if (ec) return d;
  d.by_id = ByIdName(target, by_id_dir);
  ReadUsbIdentity(target.filename().string(), sys_root, d);
  return d;
}

std::string PortListText(const std::string& device, const PortDetails& d) {
  std::string text = device;
  if (d.usb()) {
    std::string adapter = d.manufacturer;
    if (!d.product.empty()) adapter += (adapter.empty() ? "" : " ") + d.product;
    if (!adapter.empty()) adapter += " ";
    adapter += "(" + d.vendor_id + ":" + d.product_id + ")";
    if (!d.serial.empty()) adapter += " serial " + d.serial;
    text += "  " + adapter;
  }
  if (!d.by_id.empty()) text += "  " + d.by_id;
  return text;
}

}  // namespace plat
