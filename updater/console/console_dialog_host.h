#pragma once
// Boxes without a screen: the text goes to standard error; a question is
// asked on the terminal when standard input is one, otherwise its cancel (or
// default) button answers it, so an unattended run never waits for nobody.
#include <cstdio>
#include <string>

#include "platform/dialog.h"

namespace updater {

class ConsoleDialogHost : public plat::DialogHost {
 public:
  // `in` is read only when `ask` is true (a terminal is there).
  ConsoleDialogHost(std::FILE* err, std::FILE* in, bool ask);
  // Standard error and input; asks when standard input is a terminal.
  static ConsoleDialogHost& ForProcess();

  plat::Answer ShowMessage(const std::string& text, const std::string& caption, plat::Buttons buttons,
                           plat::Icon icon) override;
  bool ShowForm(plat::DialogForm& form) override;
  // Called before a box is written (ends an open progress line).
  void set_before_output(void (*hook)(void*), void* context) {
    before_ = hook;
    before_context_ = context;
  }

 private:
  std::FILE* err_;
  std::FILE* in_;
  bool ask_;
  void (*before_)(void*) = nullptr;
  void* before_context_ = nullptr;
};

// The box text for a terminal: UTF-8, line ends as "\n", indented.
std::string TerminalText(const std::string& cp1252_text);

}  // namespace updater
