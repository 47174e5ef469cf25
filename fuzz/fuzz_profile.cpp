// Arbitrary bytes as an ini text: parsing and lookups must stay in bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/profile.h"

// Parses the input once, then looks it up both with the keys a section lists itself and with fixed
// names that may be absent. Results are thrown away, so only a crash or a sanitizer report counts
// as a failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  plat::ProfileText p = plat::ProfileText::Parse(text);
  static const char* const kSections[] = {"General", "RS232", "Boot", "FlashConfig", "Non Access Area 1"};
  static const char* const kKeys[] = {"ProtocolToUse", "COM", "Download", "FlashStart", "StartAddress"};
  for (const char* s : kSections) {
    (void)p.HasSection(s);
    for (const std::string& k : p.Keys(s)) (void)p.Get(s, k);
    for (const char* k : kKeys) {
      // A missing key gives no value, so the integer parser sees only values that were found.
      if (std::optional<std::string> v = p.Get(s, k)) (void)plat::ParseProfileInt(*v);
    }
  }
  (void)plat::ParseProfileInt(text.substr(0, 64));
  (void)plat::NativePath(text.substr(0, 64));
  return 0;
}
