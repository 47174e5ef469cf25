#pragma once
// The boxes and the file dialog the service window asks the user with; a
// test puts a scripted user in their place.
#include <QString>

class QWidget;

namespace forms {

class t_user_dialogs {
 public:
  virtual ~t_user_dialogs() = default;
  // A plain message with an OK button, titled with the program's name.
  virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
  // A box with an OK button.
  virtual void Message(QWidget* parent, const QString& text, const QString& title) = 0;
  // OK and Cancel; true for OK.
  virtual bool OkCancel(QWidget* parent, const QString& text, const QString& title) = 0;
  // A warning with Yes and No; true for Yes.
  virtual bool AskYesNo(QWidget* parent, const QString& text) = 0;
  // The chosen file, or empty when cancelled.
  virtual QString SaveFileName(QWidget* parent, const QString& default_suffix, const QString& filter) = 0;
};

// The real boxes (QMessageBox, QFileDialog).
class t_qt_dialogs final : public t_user_dialogs {
 public:
  void ShowMessage(QWidget* parent, const QString& text) override;
  void Message(QWidget* parent, const QString& text, const QString& title) override;
  bool OkCancel(QWidget* parent, const QString& text, const QString& title) override;
  bool AskYesNo(QWidget* parent, const QString& text) override;
  QString SaveFileName(QWidget* parent, const QString& default_suffix, const QString& filter) override;
};

}  // namespace forms
