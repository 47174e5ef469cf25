#pragma once
// TTrelmCommunicator: the service and test window for the device's
// normal-mode protocol. One button per operation; results go to the edits,
// to boxes, to the debug memo and to the log. While an operation waits on the
// line the window keeps processing its events, with every control that could
// start a second exchange disabled.
#include <QWidget>
#include <functional>
#include <memory>

#include "forms/protocol/dec_client.h"
#include "forms/protocol/link_test.h"
#include "forms/window/user_dialogs.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace forms {

class TTrelmCommunicator : public QWidget {
  Q_OBJECT

 public:
  // `port` defaults to the platform's serial port, `dialogs` to the real boxes.
  explicit TTrelmCommunicator(QWidget* parent = nullptr, std::unique_ptr<plat::SerialPort> port = nullptr,
                              std::unique_ptr<t_user_dialogs> dialogs = nullptr,
                              const t_transport_limits& limits = {});
  ~TTrelmCommunicator() override;

  t_dec_client& client() { return *client_; }
  bool busy() const { return busy_; }

  // DebugMessage: the log, and the memo when CBDebug is checked.
  void DebugMessage(const std::string& text, const std::string& context, int type);

  // --- Handlers (the buttons call these) ---
  void verbindenClick();
  void trennenClick();
  void beendenClick();
  void GetSysInfoBlockClick();
  void aktspracheChange();
  void zeitholenClick();
  void zeitsetzenClick();
  void SerNumSetzenClick();
  void NameSetzenButtonClick();
  void ButtonSetDBIDClick();
  void ButtonDBIDlesenClick();
  void Button38k4Click();
  void Button57k6Click();
  void dNummerExit();
  void GetNoTemplBttnClick();
  void ConfCountButtonClick();
  void FreeMeasCountButtonClick();
  void GetTemplateButtonClick();
  void GetConfButtonClick();
  void GetFreeMeasButtonClick();
  void DelTemplateButtonClick();
  void DelConfButtonClick();
  void DelFreeMeasButtonClick();
  void SetTemplateButtonClick();
  void SetConfigurationButtonClick();
  void TimeSignalButtonClick();
  void GetTimeSignalButtonClick();
  void DelTimeSButtonClick();
  void Button_send_balClick();
  void Button_get_bal_cfgClick();
  void Button_send_bal_templClick();
  void Button_get_bal_templClick();
  void Button_del_templateClick();
  void ButtonClearLogfileClick();
  void ButtonGetLogfileClick();
  void SendStandardUnits();
  void Button2Click();
  void ButtonTestGoClick();
  void btn_stopClick();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void BuildLayout();
  QGroupBox* BuildSettingsGroup();
  QGroupBox* BuildSystemInfoGroup();
  QGroupBox* BuildClockGroup();
  QGroupBox* BuildBaudGroup();
  QGroupBox* BuildDatabaseGroup();
  QGroupBox* BuildDataSetGroup();
  QGroupBox* BuildBalancingGroup();
  QGroupBox* BuildLogfileGroup();
  QGroupBox* BuildUnitsGroup();
  QGroupBox* BuildLinkTestGroup();
  QGroupBox* BuildLinkResultGroup();
  QPushButton* Button(const char* name, const QString& caption, void (TTrelmCommunicator::*handler)());

  // Runs a handler as one operation: controls off, exceptions shown and logged.
  void RunOperation(const char* name, const std::function<void()>& body);
  void SetControlsEnabled(bool enabled);
  void ShowStatus(bool connected);
  void ProcessMessages();
  void WaitProcessingMessages(int ms);
  // dNummer as an integer in [low, high]; throws std::range_error otherwise.
  long SetNumber(long low, long high) const;
  void ShowSystemInfo(const SystemInfo& info);
  void DoConnect();
  void DoDisconnect();
  void DoSetConfigurations();

  std::unique_ptr<t_dec_client> client_;
  std::unique_ptr<t_user_dialogs> dialogs_;
  t_link_test link_test_;
  bool busy_ = false;
  std::vector<QWidget*> operation_controls_;

 public:
  // Controls, by their names in the window.
  QComboBox* ComPort = nullptr;
  QComboBox* ComRate = nullptr;
  QPushButton* verbinden = nullptr;
  QPushButton* trennen = nullptr;
  QLineEdit* verbunden = nullptr;
  QPushButton* beenden = nullptr;
  QPlainTextEdit* DebugOutput = nullptr;
  QCheckBox* CBDebug = nullptr;

  QLineEdit* KervoName = nullptr;
  QPushButton* NameSetzenButton = nullptr;
  QLineEdit* seriennummer = nullptr;
  QPushButton* SerNumSetzen = nullptr;
  QLineEdit* softwareversion = nullptr;
  QLineEdit* zeit = nullptr;
  QLineEdit* speicher = nullptr;
  QLineEdit* speicherfrei = nullptr;
  QComboBox* aktsprache = nullptr;
  QLineEdit* baud = nullptr;
  QLineEdit* akku = nullptr;
  QPushButton* GetSysInfoBlock = nullptr;
  QLineEdit* datum = nullptr;
  QLineEdit* uhrzeit = nullptr;
  QPushButton* zeitholen = nullptr;
  QPushButton* zeitsetzen = nullptr;
  QPushButton* Button38k4 = nullptr;
  QPushButton* Button57k6 = nullptr;
  QPushButton* ButtonSetDBID = nullptr;
  QPushButton* ButtonDBIDlesen = nullptr;

  QLineEdit* dNummer = nullptr;
  QPushButton* GetNoTemplBttn = nullptr;
  QPushButton* ConfCountButton = nullptr;
  QPushButton* FreeMeasCountButton = nullptr;
  QPushButton* GetTemplateButton = nullptr;
  QPushButton* GetConfButton = nullptr;
  QPushButton* GetFreeMeasButton = nullptr;
  QPushButton* DelTemplateButton = nullptr;
  QPushButton* DelConfButton = nullptr;
  QPushButton* DelFreeMeasButton = nullptr;
  QPushButton* SetTemplateButton = nullptr;
  QPushButton* SetConfigurationButton = nullptr;
  QPushButton* TimeSignalButton = nullptr;
  QPushButton* GetTimeSignalButton = nullptr;
  QPushButton* DelTimeSButton = nullptr;

  QSpinBox* SpinEdit_bal_data = nullptr;
  QSpinBox* SpinEdit_bal_step = nullptr;
  QCheckBox* CheckBox_step_wise = nullptr;
  QPushButton* Button_send_bal = nullptr;
  QPushButton* Button_get_bal_cfg = nullptr;
  QPushButton* Button_send_bal_templ = nullptr;
  QPushButton* Button_get_bal_templ = nullptr;
  QPushButton* Button_del_template = nullptr;
  QPushButton* ButtonClearLogfile = nullptr;
  QPushButton* ButtonGetLogfile = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QButtonGroup* RadioGroup1 = nullptr;
  QSpinBox* SpinEdit = nullptr;
  QPushButton* ButtonTestGo = nullptr;
  QPushButton* btn_stop = nullptr;
  QLabel* LabelDurchlauf = nullptr;
  QLabel* LabelOK = nullptr;
  QLabel* LabelFehler = nullptr;
};

// Device texts are Windows-1252.
QString FromDevice(const std::string& text);
std::string ToDevice(const QString& text);

}  // namespace forms
