#pragma once
// A dialog host for tests of code that tells the user something: it records
// every box and answers as an unattended run would (the default answer).
#include <mutex>
#include <string>
#include <vector>

#include "platform/dialog.h"

namespace plat {

class RecordingDialogHost : public DialogHost {
 public:
  Answer ShowMessage(const std::string& text, const std::string& caption, Buttons buttons, Icon icon) override;
  bool ShowForm(DialogForm& form) override;
  // The texts of the boxes shown so far, in order.
  std::vector<std::string> Shown() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> shown_;
};

}  // namespace plat
