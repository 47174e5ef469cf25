// Balancing data, device log file, units and the link tests.
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "forms/protocol/data_set_text.h"
#include "forms/protocol/generators.h"
#include "forms/protocol/service_runs.h"
#include "forms/window/trelm_communicator.h"

namespace forms {

// Runs the window's service actions: a handler hands RunOperation its own name and a lambda that
// works on client_, directly or through a protocol helper. Input is read from the widgets inside
// the lambda, and text meant for the user passes through FromDevice into a dialogs_ box. The stop
// button bypasses RunOperation and acts on link_test_, which the link test handler runs.
void TTrelmCommunicator::Button_send_balClick() {
  RunOperation("Button_send_balClick", [this] {
    SendBalancingConfig(*client_, SpinEdit_bal_data->value(), SpinEdit_bal_step->value(),
                        CheckBox_step_wise->isChecked(),
                        [this](const std::string& question) { return dialogs_->AskYesNo(this, FromDevice(question)); });
  });
}

void TTrelmCommunicator::Button_get_bal_cfgClick() {
  RunOperation("Button_get_bal_cfgClick", [this] { GetBalancingConfig(*client_); });
}

void TTrelmCommunicator::Button_send_bal_templClick() {
  // Takes its value from the same spin box as Button_send_balClick, so a change there affects
  // both.
  RunOperation("Button_send_bal_templClick", [this] { SendBalancingTemplates(*client_, SpinEdit_bal_data->value()); });
}

void TTrelmCommunicator::Button_get_bal_templClick() {
  RunOperation("Button_get_bal_templClick", [this] { GetBalancingTemplates(*client_); });
}

void TTrelmCommunicator::Button_del_templateClick() {
  RunOperation("Button_del_templateClick", [this] { client_->DeleteBalancingTemplates(); });
}

void TTrelmCommunicator::ButtonClearLogfileClick() {
  RunOperation("ButtonClearLogfileClick", [this] { client_->ClearLogFile(); });
}

void TTrelmCommunicator::ButtonGetLogfileClick() {
  RunOperation("ButtonGetLogfileClick", [this] {
    DeviceLogFile log;
    client_->GetLogFile(log);
    dialogs_->Message(this, FromDevice(LogFileText(log)), QStringLiteral("Logfile"));
  });
}

void TTrelmCommunicator::SendStandardUnits() {
  RunOperation("SendStandardUnits", [this] { client_->SendUnits(StandardUnits()); });
}

void TTrelmCommunicator::Button2Click() {
  RunOperation("Button2Click", [this] {
    DeviceUnitTable table;
    // A failed read goes to the debug channel only; returning here keeps a table that was not read
    // out of the box.
    if (!client_->GetUnits(table)) {
      client_->debug().DebugMessage("Get Units failed");
      return;
    }
    dialogs_->Message(this, FromDevice(UnitTableText(table)), QStringLiteral("Units"));
  });
}

// Goes straight to link_test_, not through another operation, since the test it stops is itself
// run inside the RunOperation call of ButtonTestGoClick.
void TTrelmCommunicator::btn_stopClick() { link_test_.RequestStop(); }

void TTrelmCommunicator::ButtonTestGoClick() {
  RunOperation("ButtonTestGoClick", [this] {
    // Puts the bare captions back, so that counts from an earlier run do not stay on show until
    // the hooks below report new ones.
    LabelDurchlauf->setText(QStringLiteral("Durchläufe: "));
    LabelOK->setText(QStringLiteral("OK: "));
    LabelFehler->setText(QStringLiteral("Fehler: "));
    t_link_test_hooks h;
    h.connect = [this] { verbindenClick(); };
    h.disconnect = [this] { trennenClick(); };
    h.process_messages = [this] { ProcessMessages(); };
    h.pause = [this](int ms) { WaitProcessingMessages(ms); };
    h.send_configurations = [this] { SetConfigurationButtonClick(); };
    h.set_number = [this](const std::string& n) { dNummer->setText(FromDevice(n)); };
    h.on_pass = [this](int n) { LabelDurchlauf->setText(QStringLiteral("Durchläufe: %1").arg(n)); };
    h.on_ok = [this](int n) { LabelOK->setText(QStringLiteral("OK: %1").arg(n)); };
    h.on_error = [this](int n) { LabelFehler->setText(QStringLiteral("Fehler: %1").arg(n)); };
    // checkedId() is -1 when no button is checked; the max turns that into kind 0, while an id of
    // 2 stays 2.
    auto kind = static_cast<LinkTestKind>(std::max(0, RadioGroup1->checkedId()));
    link_test_.Run(*client_, kind, SpinEdit->value(), h);
  });
}

}  // namespace forms
