/*
 * Keeps one port name in an ini file: saving writes its text, loading parses that text again.
 */
#include "updater/wizard/last_port.h"

#include <filesystem>
#include <string>

#include "platform/paths.h"
#include "platform/profile.h"

namespace wizard {
namespace {

constexpr const char* kSection = "Wizard";
constexpr const char* kKey = "Port";

// Adds no separator, so ConfigDir() has to end with one.
std::string Folder() { return plat::ConfigDir() + "firmlift"; }
std::string File() { return Folder() + "/wizard.ini"; }

}  // namespace

std::optional<plat::PortName> LoadLastPort() {
  const std::string text = plat::GetProfileString(File(), kSection, kKey, "", 4096);
  return text.empty() ? std::nullopt : plat::PortName::Parse(text);
}

bool SaveLastPort(const plat::PortName& port) {
  std::error_code ec;
  // A failure here is not thrown; the result comes from the write alone.
  std::filesystem::create_directories(Folder(), ec);
  return plat::WriteProfileString(File(), kSection, kKey, port.text());
}

}  // namespace wizard
