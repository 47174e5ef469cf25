#pragma once
// Boxes that code without a window asks for (the libraries' Retry/Cancel
// during the login, the port-open failures) appear here: modal, on the GUI
// thread. A caller on another thread waits for the answer; the GUI thread
// itself never waits for that caller, so the two cannot block each other.
#include <QObject>
#include <memory>

#include "platform/dialog.h"

class QMessageBox;
class QWidget;

namespace wizard {

class GuiDialogHost : public QObject, public plat::DialogHost {
  Q_OBJECT
 public:
  // Lives on the thread that creates it, which must be the GUI thread.
  explicit GuiDialogHost(QWidget* parent_window = nullptr);
  ~GuiDialogHost() override;

  plat::Answer ShowMessage(const std::string& text, const std::string& caption, plat::Buttons buttons,
                           plat::Icon icon) override;
  bool ShowForm(plat::DialogForm& form) override;

 private:
  plat::Answer ShowMessageHere(const std::string& text, const std::string& caption, plat::Buttons buttons,
                               plat::Icon icon);
  bool ShowFormHere(plat::DialogForm& form);
  QWidget* parent_window_;
};

// The box GuiDialogHost shows; the answer of a pressed button by AnswerOf.
std::unique_ptr<QMessageBox> MakeMessageBox(const std::string& text, const std::string& caption,
                                            plat::Buttons buttons, plat::Icon icon, QWidget* parent);
plat::Answer AnswerOf(int pressed, plat::Buttons buttons);

// Windows-1252 text as a QString.
QString FromCp1252(const std::string& text);

}  // namespace wizard
