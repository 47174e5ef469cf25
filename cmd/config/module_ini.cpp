/*
 * Reads the module ini and turns its entries into typed settings. ModuleIni loads the text once in
 * its constructor, and the getters work on that copy with a fallback for missing keys; the free
 * functions build on them for the port, the bank mode, the line settings and the non-access areas.
 * Later changes to the file are not seen by an existing object.
 */
#include "cmd/config/module_ini.h"

#include <algorithm>

#include "platform/registry.h"

namespace hlvcmd {

namespace {
constexpr const char* kFlashConfig = "FlashConfig";
constexpr const char* kRs232 = "RS232";
// The area count comes from a 16-bit field everywhere else in the chain.
constexpr int32_t kMaxNonAccessAreas = 0xFFFF;
}  // namespace

ModuleIni::ModuleIni(const std::string& path) : path_(path) {
  if (!path.empty()) text_ = plat::ProfileText::Load(plat::NativePath(path));
}

std::string ModuleIni::Text(const std::string& section, const std::string& key, size_t max_chars) const {
  auto value = text_.Get(section, key);
  if (!value) return {};
  if (value->size() > max_chars) value->resize(max_chars);
  return *value;
}

std::string PortText(const ModuleIni& ini, const std::string& section, size_t max_chars) {
  constexpr size_t kPathChars = 4095;
  std::string text = ini.Text(section, "COM", kPathChars);
  // Only texts that do not start with '/' are cut to max_chars; a device path such as /dev/ttyS0
  // may use up to kPathChars.
  if (!text.starts_with('/') && text.size() > max_chars) text.resize(max_chars);
  return text;
}

int32_t ModuleIni::Int(const std::string& section, const std::string& key, int32_t def) const {
  auto value = text_.Get(section, key);
  return value ? plat::ParseProfileInt(*value) : def;
}

uint32_t ModuleIni::Decimal(const std::string& section, const std::string& key, size_t max_chars) const {
  uint64_t number = 0;
  for (char c : Text(section, key, max_chars)) {
    if (c < '0' || c > '9') break;
    // Capping at 0xFFFFFFFF on each digit keeps the next multiplication by ten within 64 bits.
    // "12x4" gives 12, and a text without a leading digit gives 0.
    number = std::min<uint64_t>(number * 10 + static_cast<uint64_t>(c - '0'), 0xFFFFFFFFu);
  }
  return static_cast<uint32_t>(number);
}

std::string ModuleIni::Directory() const {
  size_t cut = path_.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path_.substr(0, cut + 1);
}

std::string BankKey(const char* base, int bank) {
  // Bank 0 uses the bare key and later banks append their number: FlashStart, FlashStart1,
  // FlashStart2.
  return bank == 0 ? std::string(base) : std::string(base) + std::to_string(bank);
}

uint8_t BankModeByStart(const ModuleIni& ini, uint32_t start) {
  int banks = ini.Int(kFlashConfig, "FlashBanks", 255) & 0xFF;
  // 255, also the value for a missing FlashBanks, counts as a single bank.
  if (banks == 255) banks = 1;
  int bank = 0;
  while (bank < banks && static_cast<uint32_t>(ini.Int(kFlashConfig, BankKey("FlashStart", bank), -1)) != start)
    ++bank;
  // Without a match bank equals banks, so with two banks FlashMode2 is read; a missing key gives
  // -1, masked to 0xFF.
  return static_cast<uint8_t>(ini.Int(kFlashConfig, BankKey("FlashMode", bank), -1) & 0xFF);
}

LineSettings ReadLineSettings(const ModuleIni& ini) {
  LineSettings lines;
  lines.auto_boot = ini.Int(kRs232, "AutoBoot", -1);
  // Only an explicit 0 skips the rest; a missing AutoBoot is -1 and reads on.
  if (lines.auto_boot == 0) return lines;
  int32_t reset = ini.Int(kRs232, "ReleaseResetDelay", 0);
  int32_t boot = ini.Int(kRs232, "ReleaseBootDelay", 0);
  // A delay of 0 and a missing one both select the default.
  lines.release_reset_ms = reset == 0 ? 100 : static_cast<uint32_t>(reset);
  lines.release_boot_ms = boot == 0 ? 1000 : static_cast<uint32_t>(boot);
  lines.boot_inverted = ini.Int(kRs232, "BootInverted", 0) != 0;
  lines.reset_inverted = ini.Int(kRs232, "ResetInverted", 0) != 0;
  return lines;
}

std::vector<AddressArea> ReadNonAccessAreas(const ModuleIni& ini) {
  // The lower clamp keeps a negative count from becoming a huge size in reserve().
  int32_t count = std::clamp(ini.Int("General", "NumberOfNonAccessAreas", 0), 0, kMaxNonAccessAreas);
  std::vector<AddressArea> areas;
  areas.reserve(static_cast<size_t>(count));
  for (int32_t i = 1; i <= count; ++i) {
    std::string section = "Non Access Area " + std::to_string(i);
    areas.push_back({static_cast<uint32_t>(ini.Int(section, "StartAddress", -1)),
                     static_cast<uint32_t>(ini.Int(section, "EndAddress", -1))});
  }
  return areas;
}

bool Win2KPatchEnabled() {
  return plat::RegistryReadDword("SOFTWARE\\Halvor\\Burnsuite\\Burnsuite3", "Win2KPatch").value_or(0) == 1;
}

}  // namespace hlvcmd
