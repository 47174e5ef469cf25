/*
 * Puts up modal Qt boxes and reduces the user's answer to a bool or a file name, so callers need
 * not handle Qt button codes.
 */
#include "forms/window/user_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace forms {

void t_qt_dialogs::ShowMessage(QWidget* parent, const QString& text) {
  QMessageBox::information(parent, QApplication::applicationName(), text, QMessageBox::Ok);
}

void t_qt_dialogs::Message(QWidget* parent, const QString& text, const QString& title) {
  QMessageBox::information(parent, title, text, QMessageBox::Ok);
}

bool t_qt_dialogs::OkCancel(QWidget* parent, const QString& text, const QString& title) {
  // Ok is also the default button, so Enter confirms.
  return QMessageBox::question(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) ==
         QMessageBox::Ok;
}

bool t_qt_dialogs::AskYesNo(QWidget* parent, const QString& text) {
  // Anything but Yes, closing the box included, comes back as false.
  return QMessageBox::warning(parent, QApplication::applicationName(), text, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

QString t_qt_dialogs::SaveFileName(QWidget* parent, const QString& default_suffix, const QString& filter) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Qt adds this to a typed name that has no suffix of its own.
  dialog.setDefaultSuffix(default_suffix);
  // Entries are separated by two semicolons: "A (*.a);;B (*.b)" gives two choices.
  dialog.setNameFilters(filter.split(QStringLiteral(";;")));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

}  // namespace forms
