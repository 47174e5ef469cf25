#pragma once
// The settings dialog and the information box, through the platform's
// dialog service.
#include "platform/dialog.h"
#include "serlink/config/language.h"
#include "serlink/config/settings.h"

namespace serlink::config {

// Control ids of the settings dialog.
constexpr const char* kPortCombo = "300";
constexpr const char* kBaudCombo = "301";
constexpr const char* kRawCheck = "306";
constexpr const char* kExtendedGroup = "307";

// The dialog as the user meets it, filled from the state.
plat::DialogForm SettingsForm(const SettingsState& state, const Language& lang);
// Shows the settings dialog; on OK the chosen texts go into the state. True on OK.
bool RunSettingsDialog(SettingsState& state, const Language& lang);
// The box that explains why there is no node to select.
void ShowNodeInfo(const Language& lang);

}  // namespace serlink::config
