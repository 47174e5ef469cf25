/*
 * Records message texts under a lock and returns the default answer for the buttons; forms get
 * false and leave no record.
 */
#include "platform/fake_dialog.h"

namespace plat {

Answer RecordingDialogHost::ShowMessage(const std::string& text, const std::string&, Buttons buttons, Icon) {
  std::lock_guard lock(mu_);
  shown_.push_back(text);
  return DefaultAnswer(buttons);
}

bool RecordingDialogHost::ShowForm(DialogForm&) { return false; }

std::vector<std::string> RecordingDialogHost::Shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}

}  // namespace plat
