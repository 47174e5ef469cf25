#pragma once
// A dialog host for a process nobody watches: every box's text goes to
// standard error as without a host, answered with its default, and is kept,
// so that a failure's report can carry what the libraries said (why a port
// did not open, say) instead of only their code.
#include <mutex>
#include <string>

#include "platform/dialog.h"

namespace updater {

class RecordingDialogHost : public plat::DialogHost {
 public:
  plat::Answer ShowMessage(const std::string& text, const std::string& caption, plat::Buttons buttons,
                           plat::Icon icon) override;
  bool ShowForm(plat::DialogForm& form) override;
  // The texts shown since the last call, one per line (Windows-1252); then forgotten.
  std::string Take();

 private:
  std::mutex mu_;
  std::string texts_;
};

}  // namespace updater
