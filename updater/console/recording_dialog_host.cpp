/*
 * Answers each box at once with its default button and gathers the texts under a mutex, so Take
 * may run on another thread. Take swaps the store with an empty string, so no text is returned
 * twice.
 */
#include "updater/console/recording_dialog_host.h"

#include <cstdio>

#include "updater/console/console_dialog_host.h"

namespace updater {

plat::Answer RecordingDialogHost::ShowMessage(const std::string& text, const std::string& caption,
                                              plat::Buttons buttons, plat::Icon) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), TerminalText(text).c_str());
  std::lock_guard lock(mu_);
  texts_ += (texts_.empty() ? "" : "\r\n") + text;
  return plat::DefaultAnswer(buttons);
}

bool RecordingDialogHost::ShowForm(plat::DialogForm&) { return false; }

std::string RecordingDialogHost::Take() {
  std::lock_guard lock(mu_);
  std::string out;
  out.swap(texts_);
  return out;
}

}  // namespace updater
