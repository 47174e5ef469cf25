/*
 * Drives the real wizard without a person at the screen. Message boxes go to a ScriptedUser, which
 * records and answers them, while modal dialogs are worked by a ModalScript from a timer. Both
 * must be alive before StartWizard clicks on, and only one ScriptedUser can be the dialog host at
 * a time. StartWizard and ToInstructionsThenCancel share the caller's finished code, which stays
 * negative until the wizard closes, and both wait through RunUntil so that events keep flowing.
 */
#include "chain_wizard_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QComboBox>
#include <QEventLoop>
#include <QPushButton>
#include <QTextEdit>

#include "chain_support.h"
#include "updater/wizard/param_dialog.h"

namespace chain {

// Qt allows one QApplication per process, so later calls return at once. It keeps references to
// argc and argv, hence the statics. Quitting on the last closed window is off because further
// tests open windows after it.
void EnsureApplication() {
  if (QApplication::instance() != nullptr) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "flash_chain_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
}

WizardHome::WizardHome(const std::string& name) : dir_(ScratchDir(name)) {
  setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  // The ports' records of their last runs, among the user's state.
  setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  // /dev/ptmx exists, so the port dialog accepts COM3, yet no unit answers there.
  setenv("FIRMLIFT_COM_MAP", "COM3=/dev/ptmx", 1);
}

WizardHome::~WizardHome() {
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_STATE_HOME");
  unsetenv("FIRMLIFT_COM_MAP");
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

wizard::WizardOptions WizardOptionsFor(const ScratchProgram& program, std::vector<std::string> args) {
  wizard::WizardOptions o;
  o.args = std::move(args);
  o.program_dir = program.dir().string() + "/";
  return o;
}

ScriptedUser::ScriptedUser(std::function<plat::Answer(const std::string&, plat::Buttons)> answer)
    : answer_(std::move(answer)) {
  plat::RegisterDialogHost(this);
}

ScriptedUser::~ScriptedUser() { plat::RegisterDialogHost(nullptr); }

plat::Answer ScriptedUser::ShowMessage(const std::string& text, const std::string&, plat::Buttons buttons,
                                       plat::Icon) {
  {
    // The lock ends before answer_ runs, so an answer may call texts() without deadlock.
    std::lock_guard<std::mutex> lock(mu_);
    texts_.push_back(text);
  }
  return answer_ ? answer_(text, buttons) : plat::DefaultAnswer(buttons);
}

std::vector<std::string> ScriptedUser::texts() const {
  std::lock_guard<std::mutex> lock(mu_);
  return texts_;
}

ModalScript::ModalScript(std::vector<Action> actions) : actions_(std::move(actions)) {
  connect(&timer_, &QTimer::timeout, this, &ModalScript::Check);
  timer_.start(25);
}

// An action returning false is tried again on the next tick. After a true, last_ keeps a dialog
// that is still closing from being handed to the next action.
void ModalScript::Check() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || modal == last_ || next_ >= actions_.size()) return;
  if (actions_[next_](modal)) {
    last_ = modal;
    ++next_;
  }
}

// The limit is checked only between 20 ms loops, so a modal dialog opened inside one holds it up
// until that dialog closes.
bool RunUntil(const std::function<bool()>& done, int limit_ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit_ms) return false;
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

bool StartWizard(wizard::TfmFirmlift& window, int* finished) {
  QObject::connect(&window, &wizard::TfmFirmlift::finished, [finished](int code) { *finished = code; });
  window.show();
  if (!RunUntil([&] { return window.Memo->toPlainText().contains("Now click the 'next >>' button."); }, 10000))
    return false;
  window.ButtonWeiter->click();
  return true;
}

bool ToInstructionsThenCancel(wizard::TfmFirmlift& window, const int& finished) {
  bool instructions = false;
  RunUntil(
      [&] {
        // Once seen, the instructions stay noted even if the memo changes later.
        instructions = instructions ||
                       window.Memo->toPlainText().contains("How to turn the Kervo into the 'Programming Mode':");
        return instructions || finished >= 0;
      },
      60000);
  if (finished < 0) window.ButtonCancel->click();
  RunUntil([&] { return finished >= 0; }, 20000);
  return instructions;
}

ModalScript::Action PickPort(const QString& port) {
  return [port](QWidget* w) {
    auto* d = qobject_cast<wizard::TParamDialog*>(w);
    if (d == nullptr) return false;
    // findText gives -1 for an unlisted port, which leaves nothing selected.
    d->ComboBox1->setCurrentIndex(d->ComboBox1->findText(port));
    d->Button1->click();
    return true;
  };
}

}  // namespace chain
