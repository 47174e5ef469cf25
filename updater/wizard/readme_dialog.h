#pragma once
// TReadme: the package's readme for the user to confirm.
#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace wizard {

class TReadme : public QDialog {
  Q_OBJECT
 public:
  explicit TReadme(QWidget* parent = nullptr);
  QPlainTextEdit* Memo;
  // Beside the buttons: version, device and who signed the package.
  QLabel* Label_Package;
  QPushButton* ButtonOk;
  QPushButton* ButtonCancel;

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace wizard
