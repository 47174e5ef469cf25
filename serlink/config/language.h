#pragma once
// The language of the dialogs: from the module ini's Locale section (or the
// ini file it names), else the system's; and the texts of both languages,
// found by their shifted resource numbers.
#include <cstdint>
#include <string>

namespace serlink::config {

constexpr uint16_t kEnglish = 1033;
constexpr uint16_t kGerman = 1031;

struct Language {
  uint16_t id = kEnglish;
  bool german() const { return (id & 0x3FF) == 7; }  // primary language 7
  // Numbers 5000-9999 move by 20000 (German) or 21000 (others).
  int Shift(int number) const;
};

// Resource numbers before shifting.
constexpr int kSettingsDialog = 5500;
constexpr int kNodeCaption = 6100;
constexpr int kNodeText = 6101;

Language DetermineLanguage(const std::string& module_ini);
// The system's language: German when the locale environment names it.
uint16_t SystemLanguage();
// A string resource by its shifted number; empty when there is none.
std::string ResourceString(int shifted_number);

}  // namespace serlink::config
