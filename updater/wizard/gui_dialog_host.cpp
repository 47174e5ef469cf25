/*
 * Builds Qt boxes and forms from the platform's descriptions and turns what the user does into
 * platform answers. ShowMessage and ShowForm are the entries: on the host's own thread they open
 * the dialog directly, on another one they queue the work to the GUI thread and block until it has
 * returned. Message buttons go through one table in both directions, and a form's values are
 * written back only after OK.
 */
#include "updater/wizard/gui_dialog_host.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <vector>

#include "updater/text/text_encoding.h"

namespace wizard {

QString FromCp1252(const std::string& text) { return QString::fromStdString(text_encoding::Windows1252ToUtf8(text)); }

// Field values travel as Windows-1252 like every text of the libraries.
__attribute__((noinline)) std::string ToCp1252(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

GuiDialogHost::GuiDialogHost(QWidget* parent_window) : parent_window_(parent_window) {}
GuiDialogHost::~GuiDialogHost() = default;

plat::Answer GuiDialogHost::ShowMessage(const std::string& text, const std::string& caption, plat::Buttons buttons,
                                        plat::Icon icon) {
  // A blocking queued call to the own thread would deadlock, so here the box is opened directly.
  if (QThread::currentThread() == thread()) return ShowMessageHere(text, caption, buttons, icon);
  // Stands as the answer if the call cannot be delivered.
  plat::Answer answer = plat::DefaultAnswer(buttons);
  // The lambda may hold references to the caller's locals because the caller stays blocked until
  // it has run. The host's thread must be running its event loop, or the wait does not end.
  QMetaObject::invokeMethod(
      this, [&] { answer = ShowMessageHere(text, caption, buttons, icon); }, Qt::BlockingQueuedConnection);
  return answer;
}

bool GuiDialogHost::ShowForm(plat::DialogForm& form) {
  if (QThread::currentThread() == thread()) return ShowFormHere(form);
  // Stays false, the same as Cancel, unless the form was shown and accepted. The GUI thread edits
  // the caller's form directly while the caller waits.
  bool ok = false;
  QMetaObject::invokeMethod(this, [&] { ok = ShowFormHere(form); }, Qt::BlockingQueuedConnection);
  return ok;
}

namespace {

struct Choice {
  QMessageBox::StandardButton button;
  plat::Answer answer;
};

// The one table for showing buttons and for reading them back. The first entry matters:
// MakeMessageBox makes it the default button for every set but YesNo.
std::vector<Choice> ChoicesOf(plat::Buttons buttons) {
  switch (buttons) {
    case plat::Buttons::Ok: return {{QMessageBox::Ok, plat::Answer::Ok}};
    case plat::Buttons::OkCancel: return {{QMessageBox::Ok, plat::Answer::Ok}, {QMessageBox::Cancel, plat::Answer::Cancel}};
    case plat::Buttons::YesNo: return {{QMessageBox::Yes, plat::Answer::Yes}, {QMessageBox::No, plat::Answer::No}};
    case plat::Buttons::YesNoCancel:
      return {{QMessageBox::Yes, plat::Answer::Yes}, {QMessageBox::No, plat::Answer::No},
              {QMessageBox::Cancel, plat::Answer::Cancel}};
    case plat::Buttons::RetryCancel:
      return {{QMessageBox::Retry, plat::Answer::Retry}, {QMessageBox::Cancel, plat::Answer::Cancel}};
  }
  return {{QMessageBox::Ok, plat::Answer::Ok}};
}

}  // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(const std::string& text, const std::string& caption,
                                            plat::Buttons buttons, plat::Icon icon, QWidget* parent) {
  auto box = std::make_unique<QMessageBox>(parent);
  box->setWindowTitle(caption.empty() ? QApplication::applicationName() : FromCp1252(caption));
  // File names in a text are UTF-8; the libraries' own texts Windows-1252.
  box->setText(QString::fromStdString(text_encoding::TextForDisplay(text)));
  switch (icon) {
    case plat::Icon::Information: box->setIcon(QMessageBox::Information); break;
    case plat::Icon::Warning: box->setIcon(QMessageBox::Warning); break;
    case plat::Icon::Error: box->setIcon(QMessageBox::Critical); break;
    case plat::Icon::Question: box->setIcon(QMessageBox::Question); break;
    case plat::Icon::None: break;
  }
  const std::vector<Choice> choices = ChoicesOf(buttons);
  QMessageBox::StandardButtons set;
  for (const Choice& c : choices) set |= c.button;
  box->setStandardButtons(set);
  // A Yes/No question asks whether to go on with something risky: Enter
  // must not answer it with Yes.
  box->setDefaultButton(buttons == plat::Buttons::YesNo ? QMessageBox::No : choices.front().button);
  return box;
}

// Looks the pressed button up among the same choices the box was built from: Retry with
// RetryCancel gives Answer::Retry. A value outside them, such as Yes with OkCancel, gives the
// set's default answer.
plat::Answer AnswerOf(int pressed, plat::Buttons buttons) {
  for (const Choice& c : ChoicesOf(buttons)) {
    if (pressed == c.button) return c.answer;
  }
  return plat::DefaultAnswer(buttons);
}

plat::Answer GuiDialogHost::ShowMessageHere(const std::string& text, const std::string& caption,
                                            plat::Buttons buttons, plat::Icon icon) {
  std::unique_ptr<QMessageBox> box = MakeMessageBox(text, caption, buttons, icon, parent_window_);
  return AnswerOf(box->exec(), buttons);
}

bool GuiDialogHost::ShowFormHere(plat::DialogForm& form) {
  QDialog dialog(parent_window_);
  dialog.setWindowTitle(FromCp1252(form.title));
  auto* layout = new QFormLayout(&dialog);
  // One editor per field, in the fields' order, so that the same index finds both after the dialog
  // closes.
  std::vector<QWidget*> editors;
  for (const plat::DialogField& f : form.fields) {
    QWidget* editor = nullptr;
    switch (f.kind) {
      case plat::DialogField::Kind::Label: editor = new QLabel(FromCp1252(f.value)); break;
      case plat::DialogField::Kind::Edit: editor = new QLineEdit(FromCp1252(f.value)); break;
      case plat::DialogField::Kind::Combo: {
        auto* combo = new QComboBox;
        for (const std::string& o : f.options) combo->addItem(FromCp1252(o));
        // The list is not editable, so a value missing from the options leaves the first one
        // selected.
        combo->setCurrentText(FromCp1252(f.value));
        editor = combo;
        break;
      }
      case plat::DialogField::Kind::Check: {
        auto* check = new QCheckBox;
        check->setChecked(f.value == "1");
        editor = check;
        break;
      }
    }
    editor->setEnabled(f.enabled);
    layout->addRow(FromCp1252(f.label), editor);
    editors.push_back(editor);
  }
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  box->button(QDialogButtonBox::Ok)->setText(FromCp1252(form.ok_text));
  box->button(QDialogButtonBox::Cancel)->setText(FromCp1252(form.cancel_text));
  QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addRow(box);
  // Cancel or closing the window leaves the form's values untouched.
  if (dialog.exec() != QDialog::Accepted) return false;
  for (size_t i = 0; i < form.fields.size(); ++i) {
    plat::DialogField& f = form.fields[i];
    // The editor's class decides how its value is read. Labels match none of the casts and keep
    // their value; disabled editors are still written back.
    if (auto* e = qobject_cast<QLineEdit*>(editors[i])) f.value = ToCp1252(e->text());
    else if (auto* c = qobject_cast<QComboBox*>(editors[i])) f.value = ToCp1252(c->currentText());
    else if (auto* k = qobject_cast<QCheckBox*>(editors[i])) f.value.assign(1, k->isChecked() ? '1' : '0');
  }
  return true;
}

}  // namespace wizard
