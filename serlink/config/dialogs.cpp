/*
 * Builds the settings form from the driver's state, shows it, and carries the user's choices back
 * into that state. The texts come from a fixed table, picked by the dialog number that the
 * language has shifted. Nothing here touches the ini file: a caller that wants the choices kept
 * writes them after RunSettingsDialog answers true.
 */
#include "serlink/config/dialogs.h"

#include <algorithm>
#include <string>
#include <vector>

namespace serlink::config {

namespace {
// The dialog resource in both languages (texts Windows-1252).
struct DialogTexts {
  int number;
  const char* title;
  const char* port_label;
  const char* baud_label;
  const char* ok;
  const char* cancel;
  const char* defaults_group;
  const char* defaults_text;
  const char* extended_group;
  const char* raw_check;
};
constexpr DialogTexts kDialogs[] = {
    {25500, "Netzwerkeinstellungen f\xFCr RS232", "Schnittstelle:", "Baudrate:", "&OK", "&Abbrechen",
     "Standardeinstellungen", "- 8 Datenbits\n- 1 Stopbit\n- Keine Parit\xE4t", "Erweitert", "RAW-Mode"},
    {26500, "Network settings for RS232", "Interface:", "Baudrate:", "&OK", "&Cancel", "Default settings",
     "- 8 Data bits\n- 1 Stop bit\n- no parity", "Extended", "RAW mode"},
};

// Dialog 5500 arrives here as 25500 for German or 26500 otherwise; a number that is not in the
// table gets the English texts, so the reference is valid for every input.
const DialogTexts& Texts(int shifted_number) {
  for (const DialogTexts& d : kDialogs)
    if (d.number == shifted_number) return d;
  return kDialogs[1];
}

// The first entry that begins with the current text; none: no selection.
std::string FirstStartingWith(const std::vector<std::string>& list, const std::string& text) {
  // A prefix is enough: "96" selects "9600". An empty text matches the first entry, while the
  // "(no)" of an absent key matches no port or rate and leaves the combo without a selection.
  for (const std::string& entry : list)
    if (entry.compare(0, text.size(), text) == 0) return entry;
  return "";
}

// A list's selection: only an entry of the list counts.
bool Selected(const plat::DialogField* field, std::string* text) {
  // On false the text stays as it was, so a combo left without a valid choice does not wipe the
  // setting read earlier.
  if (field == nullptr) return false;
  const auto& options = field->options;
  if (std::find(options.begin(), options.end(), field->value) == options.end()) return false;
  *text = field->value;
  return true;
}
}  // namespace

plat::DialogForm SettingsForm(const SettingsState& state, const Language& lang) {
  const DialogTexts& t = Texts(lang.Shift(kSettingsDialog));
  plat::DialogForm form;
  form.title = t.title;
  form.ok_text = t.ok;
  form.cancel_text = t.cancel;
  using Kind = plat::DialogField::Kind;
  form.fields.push_back({kPortCombo, t.port_label, Kind::Combo, state.port_list,
                         FirstStartingWith(state.port_list, state.com_text), true});
  form.fields.push_back({kBaudCombo, t.baud_label, Kind::Combo, state.baud_list,
                         FirstStartingWith(state.baud_list, state.baud_text), true});
  form.fields.push_back({"defaults", t.defaults_group, Kind::Label, {}, t.defaults_text, true});
  // The raw-mode box exists only with ExtConfiguration=1. A raw text other than "1", the empty one
  // included, shows it unchecked.
  if (state.ext_configuration == 1) {
    form.fields.push_back({kExtendedGroup, t.extended_group, Kind::Label, {}, "", true});
    form.fields.push_back({kRawCheck, t.raw_check, Kind::Check, {}, state.raw_text == "1" ? "1" : "0", true});
  }
  return form;
}

bool RunSettingsDialog(SettingsState& state, const Language& lang) {
  plat::DialogForm form = SettingsForm(state, lang);
  // The form holds copies of the state's texts, so leaving without OK changes nothing in the
  // state.
  if (!plat::ShowForm(form)) return false;
  Selected(form.Find(kPortCombo), &state.com_text);
  Selected(form.Find(kBaudCombo), &state.baud_text);
  if (state.ext_configuration == 1) {
    const plat::DialogField* raw = form.Find(kRawCheck);
    // Stored as "1" or "0" whatever the text was before; a field that cannot be found counts as
    // unchecked.
    state.raw_text = raw != nullptr && raw->value == "1" ? "1" : "0";
  }
  return true;
}

void ShowNodeInfo(const Language& lang) {
  // In German the text 6101 is looked up as 26101, otherwise as 27101.
  plat::MessageBox(ResourceString(lang.Shift(kNodeText)), ResourceString(lang.Shift(kNodeCaption)),
                   plat::Buttons::Ok, plat::Icon::Information);
}

}  // namespace serlink::config
