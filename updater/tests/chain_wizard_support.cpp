#include "chain_wizard_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QComboBox>
#include <QEventLoop>
#include <QPushButton>

#include "updater/wizard/param_dialog.h"

namespace chain {

void EnsureApplication() {
  if (QApplication::instance() != nullptr) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "flash_chain_tests";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
}

ScriptedUser::ScriptedUser(std::function<plat::Answer(const std::string&, plat::Buttons)> answer)
    : answer_(std::move(answer)) {
  plat::RegisterDialogHost(this);
}

ScriptedUser::~ScriptedUser() { plat::RegisterDialogHost(nullptr); }

plat::Answer ScriptedUser::ShowMessage(const std::string& text, const std::string&, plat::Buttons buttons,
                                       plat::Icon) {
  {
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

void ModalScript::Check() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || modal == last_ || next_ >= actions_.size()) return;
  if (actions_[next_](modal)) {
    last_ = modal;
    ++next_;
  }
}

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

ModalScript::Action PickPort(const QString& port) {
  return [port](QWidget* w) {
    auto* d = qobject_cast<wizard::TParamDialog*>(w);
    if (d == nullptr) return false;
    d->ComboBox1->setCurrentIndex(d->ComboBox1->findText(port));
    d->Button1->click();
    return true;
  };
}

}  // namespace chain
