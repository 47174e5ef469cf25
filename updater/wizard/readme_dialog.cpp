/*
 * Lays out a fixed-size dialog with a read-only text, a label and two buttons; OK and Cancel end
 * exec() as accepted or rejected. The caller fills Memo and Label_Package before exec().
 */
#include "updater/wizard/readme_dialog.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace wizard {

TReadme::TReadme(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Readme"));
  setFixedSize(560, 420);
  Memo = new QPlainTextEdit(this);
  Memo->setObjectName(QStringLiteral("Memo"));
  Memo->setReadOnly(true);
  // Long lines scroll sideways instead of wrapping, and with the fixed-width font columns stay
  // aligned.
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  Memo->setGeometry(12, 12, 536, 352);
  Label_Package = new QLabel(this);
  Label_Package->setObjectName(QStringLiteral("Label_Package"));
  Label_Package->setWordWrap(true);
  // Ends at x = 356, 10 short of the OK button at 366, so wrapped text stays clear of the buttons.
  Label_Package->setGeometry(12, 370, 344, 44);
  ButtonOk = new QPushButton(QStringLiteral("&OK"), this);
  ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
  ButtonOk->setDefault(true);
  ButtonOk->setGeometry(366, 378, 86, 28);
  ButtonCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
  ButtonCancel->setGeometry(462, 378, 86, 28);
  connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TReadme::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Repeated on each show; otherwise the memo, first in the tab order, could take the focus.
  ButtonOk->setFocus();
}

}  // namespace wizard
