#pragma once
// The board's module ini as the command library reads it. Each operation takes
// a fresh snapshot of the file, so a change between operations takes effect at
// the next one; a file that cannot be read has every key absent.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/profile.h"

namespace hlvcmd {

class ModuleIni {
 public:
  explicit ModuleIni(const std::string& path);

  // Text cut to `max_chars`; "" when absent.
  std::string Text(const std::string& section, const std::string& key, size_t max_chars) const;
  // Profile integer (decimal or 0x hex); `def` when absent.
  int32_t Int(const std::string& section, const std::string& key, int32_t def) const;
  // Text read as a decimal number up to the first non-digit; absent or empty is 0.
  uint32_t Decimal(const std::string& section, const std::string& key, size_t max_chars) const;

  // Directory of the ini file including its last separator, for the board files.
  std::string Directory() const;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  plat::ProfileText text_;
};

// The COM value of the protocol section: a port name cut to `max_chars`, or a
// device path (it starts with "/", e.g. /dev/serial/by-id/...) whole.
std::string PortText(const ModuleIni& ini, const std::string& section, size_t max_chars);

// Key names of a flash bank: "FlashStart" for bank 0, "FlashStart1" for bank 1 ...
std::string BankKey(const char* base, int bank);

// Flash mode byte of the bank whose start equals `start` (the scan stops at
// the bank count; an unmatched start reads the key of that index).
uint8_t BankModeByStart(const ModuleIni& ini, uint32_t start);

// Reset/boot line settings of section RS232.
struct LineSettings {
  int32_t auto_boot = 0;
  uint32_t release_reset_ms = 0;
  uint32_t release_boot_ms = 0;
  bool reset_inverted = false;
  bool boot_inverted = false;
};
LineSettings ReadLineSettings(const ModuleIni& ini);

struct AddressArea {
  uint32_t first;
  uint32_t last;  // inclusive
};
// The Non Access Area sections 1 .. NumberOfNonAccessAreas.
std::vector<AddressArea> ReadNonAccessAreas(const ModuleIni& ini);

// The registry switch that turns a failed bootstrap handshake into a question.
bool Win2KPatchEnabled();

}  // namespace hlvcmd
