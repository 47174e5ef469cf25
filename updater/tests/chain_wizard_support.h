#pragma once
// The wizard in the test process on Qt's offscreen platform: a scripted user
// for the library-side boxes and for the wizard's own modal dialogs.
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "chain_program.h"
#include "platform/dialog.h"
#include "updater/wizard/tfm_firmlift.h"

namespace chain {

// The process's QApplication (offscreen), made on first use.
void EnsureApplication();

// A home of the test's own for its lifetime: $XDG_DATA_HOME (trash, log) and
// $XDG_CONFIG_HOME (the remembered port) below a scratch folder, and COM3 on
// a terminal that opens but where no unit ever answers (a test with a board
// maps COM3 to the board).
class WizardHome {
 public:
  explicit WizardHome(const std::string& name);
  ~WizardHome();
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// The wizard of `program`'s directory with these arguments.
wizard::WizardOptions WizardOptionsFor(const ScratchProgram& program, std::vector<std::string> args = {});

// Boxes shown through plat::MessageBox, answered by `answer` (default: the
// box's default button) and recorded. Registered for its lifetime.
class ScriptedUser : public plat::DialogHost {
 public:
  explicit ScriptedUser(std::function<plat::Answer(const std::string& text, plat::Buttons)> answer = {});
  ~ScriptedUser() override;
  plat::Answer ShowMessage(const std::string& text, const std::string& caption, plat::Buttons buttons,
                           plat::Icon icon) override;
  bool ShowForm(plat::DialogForm&) override { return false; }
  std::vector<std::string> texts() const;

 private:
  std::function<plat::Answer(const std::string&, plat::Buttons)> answer_;
  mutable std::mutex mu_;
  std::vector<std::string> texts_;
};

// Acts on modal dialogs as they come up: each action gets the top modal
// widget and returns true when it handled it; actions run in order.
class ModalScript : public QObject {
 public:
  using Action = std::function<bool(QWidget*)>;
  explicit ModalScript(std::vector<Action> actions);
  size_t done() const { return next_; }

 private:
  void Check();
  std::vector<Action> actions_;
  size_t next_ = 0;
  QPointer<QWidget> last_;
  QTimer timer_;
};

// A ModalScript action: chooses `port` in the port dialog and confirms it.
ModalScript::Action PickPort(const QString& port);

// Runs the event loop until `done` or `limit_ms` passed; true when done.
bool RunUntil(const std::function<bool()>& done, int limit_ms);

// Shows the window, waits for step 1 and presses Next; `finished` gets the
// exit code when the window closes. False when step 1 never showed.
bool StartWizard(wizard::TfmFirmlift& window, int* finished);
// Runs until the programming-mode instructions are shown or the wizard ended;
// with the instructions up the wizard is cancelled. True when the
// instructions were reached.
bool ToInstructionsThenCancel(wizard::TfmFirmlift& window, const int& finished);

}  // namespace chain
