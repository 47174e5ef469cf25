/*
 * Settles which language the dialogs use and looks up their string resources. The country code
 * comes from the module ini, or from the file its CfgFile key names, and only when it is neither 1
 * nor 49 does the locale environment decide. The resulting Language then shifts a resource number
 * into its language's range before ResourceString searches for it.
 */
#include "serlink/config/language.h"

#include <cstdlib>
#include <string_view>

#include "platform/profile.h"
#include "serlink/config/lists.h"

namespace serlink::config {

namespace {
constexpr size_t kMaxLocaleChars = 255;

// The ini file a CfgFile name means: a name without ":" lies in the module
// ini's directory (here "/" separates directories as well as "\").
std::string CfgFilePath(const std::string& module_ini, const std::string& name) {
  // The name must not be empty, because front() needs a character; Country returns before the call
  // in that case.
  if (name.find(':') != std::string::npos || name.front() == '/') return name;
  const size_t slash = module_ini.find_last_of("\\/");
  if (slash == std::string::npos) return name;
  // The separator is kept: "C:\cfg\net.ini" with "lang.ini" gives "C:\cfg\lang.ini".
  return module_ini.substr(0, slash + 1) + name;
}

// The module ini's own Country wins over CfgFile. The named file is asked for its Country only, so
// a CfgFile key inside it is not followed.
std::string Country(const std::string& module_ini) {
  std::string country = plat::GetProfileString(module_ini, "Locale", "Country", "", kMaxLocaleChars);
  if (!country.empty()) return country;
  const std::string cfg = plat::GetProfileString(module_ini, "Locale", "CfgFile", "", kMaxLocaleChars);
  if (cfg.empty()) return "";
  return plat::GetProfileString(plat::NativePath(CfgFilePath(module_ini, cfg)), "Locale", "Country", "",
                                kMaxLocaleChars);
}

struct Text {
  int number;
  const char* text;
};
// Texts are Windows-1252.
constexpr Text kStrings[] = {
    {26100, "Auswahl Zielknoten"},
    {26101,
     "Bei einer seriellen Punkt- zu Punk-Verbindung wird der\nerreichbare Zielknoten durch die physische "
     "Verkabelung\nfest vorgegeben. Eine Auswahlm\xF6glichkeit durch Software\nbesteht dabei nicht."},
    {27100, "Select target node"},
    {27101,
     "If a serial point-to-point connection is used, the\ntarget node is explicitely assigned by the "
     "physical\ncabeling. There is no possibility to select the node\nvia software."},
};
}  // namespace

int Language::Shift(int number) const {
  // Numbers outside the range pass unchanged, so shifting twice does no harm: 5500 becomes 25500,
  // and 25500 stays.
  if (number < 5000 || number > 9999) return number;
  return number + (german() ? 20000 : 21000);
}

uint16_t SystemLanguage() {
  // The first variable that is set and not empty decides alone: LC_ALL=C gives English even when
  // LANG is de_DE.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (value == nullptr || *value == '\0') continue;
    return std::string_view(value).substr(0, 2) == "de" ? kGerman : kEnglish;
  }
  return kEnglish;
}

Language DetermineLanguage(const std::string& module_ini) {
  const std::string country = Country(module_ini);
  Language lang;
  // 0 stands for no country; like every code except 1 and 49 it leads to the system's language.
  const uint32_t code = country.empty() ? 0 : DecimalValue(country);
  lang.id = code == 1 ? kEnglish : code == 49 ? kGerman : SystemLanguage();
  return lang;
}

std::string ResourceString(int shifted_number) {
  for (const Text& t : kStrings)
    if (t.number == shifted_number) return t.text;
  return "";
}

}  // namespace serlink::config
