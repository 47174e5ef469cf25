// Windows port names to devices: the explicit maps first (environment, then
// the user's comports.ini), else the fixed automatic numbering.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/serial.h"

namespace plat {

namespace {

constexpr int kMaxPortNumber = 256;  // the highest COM number the system's drivers accept
constexpr int kFirstUsb = 33;        // /dev/ttyUSB0
constexpr int kFirstAcm = 49;        // /dev/ttyACM0
constexpr const char* kEnvMap = "FIRMLIFT_COM_MAP";

struct AutoRange {
  const char* prefix;  // device path without the index
  int first;           // COM number of index 0
  int last;            // highest COM number of the range
  const char* kind;
};

constexpr AutoRange kAutoRanges[] = {
    {"/dev/ttyS", 1, kFirstUsb - 1, "serial port"},
    {"/dev/ttyUSB", kFirstUsb, kFirstAcm - 1, "USB serial adapter"},
    {"/dev/ttyACM", kFirstAcm, kMaxPortNumber, "USB modem adapter"},
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

struct Mapped {
  std::string device;
  std::string source;  // where the mapping came from, for the description
};

// "COM3=/dev/pts/4;COM7=/dev/ttyUSB0"; the first entry of a number wins.
std::map<int, Mapped> EnvMap() {
  std::map<int, Mapped> out;
  const char* env = std::getenv(kEnvMap);
  if (env == nullptr) return out;
  std::string_view rest(env);
  while (!rest.empty()) {
    const size_t semi = rest.find(';');
    std::string_view item = rest.substr(0, semi);
    rest = (semi == std::string_view::npos) ? std::string_view() : rest.substr(semi + 1);
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    const int number = ComPortNumber(std::string(Trim(item.substr(0, eq))));
    const std::string_view device = Trim(item.substr(eq + 1));
    if (number > 0 && !device.empty()) out.emplace(number, Mapped{std::string(device), kEnvMap});
  }
  return out;
}

std::string MapFilePath() { return ConfigDir() + "firmlift/comports.ini"; }

std::map<int, Mapped> FileMap() {
  std::map<int, Mapped> out;
  const ProfileText ini = ProfileText::Load(MapFilePath());
  for (const std::string& key : ini.Keys("Ports")) {
    const int number = ComPortNumber(key);
    const std::optional<std::string> device = ini.Get("Ports", key);
    if (number > 0 && device && !device->empty()) out.emplace(number, Mapped{*device, "comports.ini"});
  }
  return out;
}

std::string AutoDevice(int number) {
  for (const AutoRange& r : kAutoRanges)
    if (number >= r.first && number <= r.last) return r.prefix + std::to_string(number - r.first);
  return "";
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// The kernel creates /dev/ttyS0.. for every possible 8250 slot; only those
// with a detected UART (type not 0, "unknown") are real. Read from sysfs, as
// opening the port would raise its modem lines; without that file, existing counts.
bool IsRealSerialPort(const std::string& name) {
  const int fd = ::open(("/sys/class/tty/" + name + "/type").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buf[16] = {};
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  return n <= 0 || std::atoi(buf) != 0;
}

}  // namespace

int ComPortNumber(const std::string& name) {
  std::string_view s = Trim(name);
  if (s.starts_with("\\\\.\\")) s.remove_prefix(4);
  if (!StartsWithNoCase(s, "COM")) return 0;
  s.remove_prefix(3);
  if (s.empty() || s.size() > 5) return 0;
  int number = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

std::string ResolveComPort(const std::string& name) {
  std::string_view trimmed = Trim(name);
  // The libraries put "\\.\" before whatever the module ini holds, a device path too.
  if (trimmed.starts_with("\\\\.\\")) trimmed.remove_prefix(4);
  if (trimmed.starts_with('/')) return std::string(trimmed);
  return ComPortDevice(ComPortNumber(name));
}

std::string ComPortDevice(int number) {
  if (number <= 0) return "";
  if (auto env = EnvMap(); env.count(number)) return env[number].device;
  if (auto file = FileMap(); file.count(number)) return file[number].device;
  return AutoDevice(number);
}

std::vector<ComPortEntry> ListComPorts() {
  std::map<int, ComPortEntry> ports;
  std::vector<std::string> explicit_devices;
  auto add_explicit = [&](const std::map<int, Mapped>& map) {
    for (const auto& [number, m] : map) {
      if (ports.count(number) || !Exists(m.device)) continue;
      ports[number] = ComPortEntry{number, "COM" + std::to_string(number), m.device,
                                   "mapped in " + m.source + " (" + m.device + ")", ReadPortDetails(m.device)};
      explicit_devices.push_back(m.device);
    }
  };
  add_explicit(EnvMap());
  add_explicit(FileMap());

  // The automatic map, from what /dev holds; a device already mapped by name is not listed twice.
  if (DIR* dir = ::opendir("/dev")) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string path = std::string("/dev/") + e->d_name;
      for (const AutoRange& r : kAutoRanges) {
        const std::string_view prefix(r.prefix);
        if (!path.starts_with(prefix)) continue;
        const std::string index = path.substr(prefix.size());
        if (index.empty() || index.size() > 3 || index.find_first_not_of("0123456789") != std::string::npos) continue;
        const int number = r.first + std::stoi(index);
        if (number > r.last || ports.count(number)) continue;
        if (std::find(explicit_devices.begin(), explicit_devices.end(), path) != explicit_devices.end()) continue;
        if (r.first == 1 && !IsRealSerialPort(e->d_name)) continue;
        ports[number] = ComPortEntry{number, "COM" + std::to_string(number), path,
                                     std::string(r.kind) + " (" + path + ")", ReadPortDetails(path)};
      }
    }
    ::closedir(dir);
  }

  std::vector<ComPortEntry> out;
  out.reserve(ports.size());
  for (auto& [number, entry] : ports) out.push_back(std::move(entry));
  return out;
}

}  // namespace plat
