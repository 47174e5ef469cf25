// The window's controls and their arrangement.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "forms/window/trelm_communicator.h"

namespace forms {

namespace {
// Read-only edits refuse typing but still take setText from the code, which suits fields that only
// show results. The edit is not entered in operation_controls_; a builder that needs that adds it
// itself.
QLineEdit* Edit(QWidget* parent, const char* name, bool read_only = false) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setReadOnly(read_only);
  return e;
}

// Adding items to an empty box selects the first one, so the box starts at index 0. An editable
// box also accepts text that is not in the list.
QComboBox* Combo(QWidget* parent, const char* name, const QStringList& items, bool editable) {
  auto* c = new QComboBox(parent);
  c->setObjectName(QString::fromLatin1(name));
  c->setEditable(editable);
  c->addItems(items);
  return c;
}

QSpinBox* Spin(QWidget* parent, const char* name, int low, int high, int step, int value) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(QString::fromLatin1(name));
  // The range must come before the value, because setValue clamps to the range in force. With the
  // default range of 0 to 99, a start value of 100 would be stored as 99.
  s->setRange(low, high);
  s->setSingleStep(step);
  s->setValue(value);
  return s;
}

QLabel* Label(QWidget* parent, const QString& text, QWidget* buddy = nullptr) {
  auto* l = new QLabel(text, parent);
  // With a buddy, the letter after & in the text becomes a shortcut that moves the focus to that
  // control: "Com&Port:" answers to Alt+P. The buddy must therefore exist before its label is
  // made.
  if (buddy) l->setBuddy(buddy);
  return l;
}
}  // namespace

// The common way to make a button that starts an operation: it connects the handler and enters the
// button in operation_controls_, the controls that are off while an operation runs. A button made
// without it stays clickable during an exchange.
QPushButton* TTrelmCommunicator::Button(const char* name, const QString& caption,
                                        void (TTrelmCommunicator::*handler)()) {
  // The window is only the first parent; adding the button to a group box's layout moves it into
  // that box, which then owns it.
  auto* b = new QPushButton(caption, this);
  b->setObjectName(QString::fromLatin1(name));
  // The member pointer is captured by value because the parameter is gone by the time of the
  // click. With the window as context object, the connection ends when the window is destroyed.
  connect(b, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
  operation_controls_.push_back(b);
  return b;
}

QGroupBox* TTrelmCommunicator::BuildSettingsGroup() {
  auto* g = new QGroupBox(QStringLiteral("Einstellungen"), this);
  auto* grid = new QGridLayout(g);
  QStringList ports;
  for (int i = 1; i <= 10; ++i) ports << QStringLiteral("Com%1").arg(i);
  // Both boxes are editable, so a port beyond Com10 or a rate outside the list can be typed in.
  ComPort = Combo(g, "ComPort", ports, true);
  ComRate = Combo(g, "ComRate", {QStringLiteral("9600"), QStringLiteral("38400"), QStringLiteral("57600")}, true);
  verbinden = Button("verbinden", QStringLiteral("&Verbinden"), &TTrelmCommunicator::verbindenClick);
  trennen = Button("trennen", QStringLiteral("&Trennen"), &TTrelmCommunicator::trennenClick);
  verbunden = Edit(g, "verbunden", true);
  // Combo does not register its boxes, so they are added here to keep port and rate fixed while an
  // operation runs.
  operation_controls_.push_back(ComPort);
  operation_controls_.push_back(ComRate);
  grid->addWidget(Label(g, QStringLiteral("Com&Port:"), ComPort), 0, 0);
  grid->addWidget(ComPort, 0, 1);
  grid->addWidget(verbinden, 0, 2);
  grid->addWidget(Label(g, QStringLiteral("Com&Rate:"), ComRate), 1, 0);
  grid->addWidget(ComRate, 1, 1);
  grid->addWidget(trennen, 1, 2);
  grid->addWidget(Label(g, QStringLiteral("Status:"), verbunden), 2, 0);
  // One row high and two columns wide, so the status fills the space below the box and the button.
  grid->addWidget(verbunden, 2, 1, 1, 2);
  return g;
}

QGroupBox* TTrelmCommunicator::BuildSystemInfoGroup() {
  auto* g = new QGroupBox(QStringLiteral("Systeminfoblock"), this);
  auto* grid = new QGridLayout(g);
  // The name and the serial number stay editable because each has a button that sets it; the other
  // edits of this group only show what the device reported.
  KervoName = Edit(g, "KervoName");
  NameSetzenButton = Button("NameSetzenButton", QStringLiteral("Namen Setzen"), &TTrelmCommunicator::NameSetzenButtonClick);
  seriennummer = Edit(g, "seriennummer");
  SerNumSetzen = Button("SerNumSetzen", QStringLiteral("Seriennummer setzen"), &TTrelmCommunicator::SerNumSetzenClick);
  softwareversion = Edit(g, "softwareversion", true);
  zeit = Edit(g, "zeit", true);
  speicher = Edit(g, "speicher", true);
  speicherfrei = Edit(g, "speicherfrei", true);
  aktsprache = Combo(g, "aktsprache",
                     {QStringLiteral("Englisch"), QStringLiteral("Deutsch"), QStringLiteral("Französisch"),
                      QStringLiteral("Italienisch"), QStringLiteral("Niederländisch"), QStringLiteral("Spanisch"),
                      QStringLiteral("Schwedisch"), QStringLiteral("Türkisch")},
                     false);
  // The activated signal comes only from a choice by the user, so filling the box from a device
  // reply does not call aktspracheChange. A signal for every index change would react to that as
  // well.
  connect(aktsprache, &QComboBox::activated, this, [this](int) { aktspracheChange(); });
  // Choosing a language calls a handler just as a button does, so the box has to be off during an
  // operation too.
  operation_controls_.push_back(aktsprache);
  baud = Edit(g, "baud", true);
  akku = Edit(g, "akku", true);
  GetSysInfoBlock = Button("GetSysInfoBlock", QStringLiteral("Auffrischen"), &TTrelmCommunicator::GetSysInfoBlockClick);
  int row = 0;
  // Each call fills one row and moves the shared counter on, so the order of the calls is the
  // order on screen. After the nine calls below, row is 9, the first free row.
  auto add = [&](const QString& label, QWidget* w) {
    grid->addWidget(Label(g, label, w), row, 0);
    grid->addWidget(w, row, 1);
    ++row;
  };
  add(QStringLiteral("Name:"), KervoName);
  add(QStringLiteral("Seriennummer:"), seriennummer);
  add(QStringLiteral("Softwareversion:"), softwareversion);
  add(QStringLiteral("Zeitstempel"), zeit);
  add(QStringLiteral("Speichergröße (kB):"), speicher);
  add(QStringLiteral("freier Speicher (kB):"), speicherfrei);
  add(QStringLiteral("eingestellte Sprache:"), aktsprache);
  add(QStringLiteral("Baudrate:"), baud);
  add(QStringLiteral("Akkuzustand:"), akku);
  // Made without a parent; addLayout below hands it to the grid. Its cell at row 1, column 0 stays
  // empty.
  auto* buttons = new QGridLayout;
  buttons->addWidget(NameSetzenButton, 0, 0);
  buttons->addWidget(SerNumSetzen, 0, 1);
  buttons->addWidget(GetSysInfoBlock, 1, 1);
  grid->addLayout(buttons, row, 0, 1, 2);
  return g;
}

QGroupBox* TTrelmCommunicator::BuildClockGroup() {
  auto* g = new QGroupBox(QStringLiteral("Datum/Uhrzeit"), this);
  auto* grid = new QGridLayout(g);
  datum = Edit(g, "datum");
  uhrzeit = Edit(g, "uhrzeit");
  zeitholen = Button("zeitholen", QStringLiteral("&Lesen"), &TTrelmCommunicator::zeitholenClick);
  zeitsetzen = Button("zeitsetzen", QStringLiteral("&Setzen"), &TTrelmCommunicator::zeitsetzenClick);
  grid->addWidget(Label(g, QStringLiteral("Datum:"), datum), 0, 0);
  grid->addWidget(datum, 0, 1);
  grid->addWidget(zeitholen, 0, 2);
  grid->addWidget(Label(g, QStringLiteral("Uhrzeit:"), uhrzeit), 1, 0);
  grid->addWidget(uhrzeit, 1, 1);
  grid->addWidget(zeitsetzen, 1, 2);
  return g;
}

QGroupBox* TTrelmCommunicator::BuildBaudGroup() {
  auto* g = new QGroupBox(QStringLiteral("Bautrate"), this);
  auto* row = new QHBoxLayout(g);
  Button38k4 = Button("Button38k4", QStringLiteral("38k4"), &TTrelmCommunicator::Button38k4Click);
  Button57k6 = Button("Button57k6", QStringLiteral("57k6"), &TTrelmCommunicator::Button57k6Click);
  row->addWidget(Button38k4);
  row->addWidget(Button57k6);
  return g;
}

QGroupBox* TTrelmCommunicator::BuildDatabaseGroup() {
  auto* g = new QGroupBox(QStringLiteral("Datenbank ID"), this);
  auto* row = new QHBoxLayout(g);
  ButtonSetDBID = Button("ButtonSetDBID", QStringLiteral("setzen"), &TTrelmCommunicator::ButtonSetDBIDClick);
  ButtonDBIDlesen = Button("ButtonDBIDlesen", QStringLiteral("lesen"), &TTrelmCommunicator::ButtonDBIDlesenClick);
  row->addWidget(ButtonSetDBID);
  row->addWidget(ButtonDBIDlesen);
  return g;
}

QGroupBox* TTrelmCommunicator::BuildDataSetGroup() {
  auto* g = new QGroupBox(QStringLiteral("Data Struckts"), this);
  auto* grid = new QGridLayout(g);
  dNummer = Edit(g, "dNummer");
  // A valid number from the start, so the buttons that need one work before anything is typed.
  dNummer->setText(QStringLiteral("1"));
  // The signal comes on Enter or when the edit loses the focus, not on each key, so a half-typed
  // number is left alone. The setText in dNummerExit does not raise it again.
  connect(dNummer, &QLineEdit::editingFinished, this, [this] { dNummerExit(); });
  // Keeps the number from changing while an operation that was started with it is still running.
  operation_controls_.push_back(dNummer);
  grid->addWidget(Label(g, QStringLiteral("Set Number:"), dNummer), 0, 0);
  grid->addWidget(dNummer, 0, 1, 1, 2);
  using T = TTrelmCommunicator;
  // The captions of the count buttons double as result fields: the handler turns "TemplateCount?"
  // into, say, "TemplCount: 12" and back to a question mark when the query fails.
  GetNoTemplBttn = Button("GetNoTemplBttn", QStringLiteral("TemplateCount?"), &T::GetNoTemplBttnClick);
  ConfCountButton = Button("ConfCountButton", QStringLiteral("ConfCount?"), &T::ConfCountButtonClick);
  FreeMeasCountButton = Button("FreeMeasCountButton", QStringLiteral("FreeMeasCount?"), &T::FreeMeasCountButtonClick);
  GetTemplateButton = Button("GetTemplateButton", QStringLiteral("GetTemplate"), &T::GetTemplateButtonClick);
  GetConfButton = Button("GetConfButton", QStringLiteral("GetConf"), &T::GetConfButtonClick);
  GetFreeMeasButton = Button("GetFreeMeasButton", QStringLiteral("GetFreeMeas"), &T::GetFreeMeasButtonClick);
  DelTemplateButton = Button("DelTemplateButton", QStringLiteral("DelTemplate"), &T::DelTemplateButtonClick);
  // The caption differs from the member name because the handler resets the memory and does not
  // delete a single configuration.
  DelConfButton = Button("DelConfButton", QStringLiteral("ResetData"), &T::DelConfButtonClick);
  DelFreeMeasButton = Button("DelFreeMeasButton", QStringLiteral("DelFreeMeas"), &T::DelFreeMeasButtonClick);
  SetTemplateButton = Button("SetTemplateButton", QStringLiteral("SetTemplate"), &T::SetTemplateButtonClick);
  SetConfigurationButton = Button("SetConfigurationButton", QStringLiteral("SetConfig"), &T::SetConfigurationButtonClick);
  TimeSignalButton = Button("TimeSignalButton", QStringLiteral("TimeSignalCount?"), &T::TimeSignalButtonClick);
  GetTimeSignalButton = Button("GetTimeSignalButton", QStringLiteral("GetTimeSignal"), &T::GetTimeSignalButtonClick);
  DelTimeSButton = Button("DelTimeSButton", QStringLiteral("DelTimeSignal"), &T::DelTimeSButtonClick);
  // The table mirrors the screen: one line for each kind of action, and in the first three lines
  // one column for each kind of data set. A nullptr leaves its cell empty.
  QPushButton* rows[5][3] = {{GetNoTemplBttn, ConfCountButton, FreeMeasCountButton},
                             {GetTemplateButton, GetConfButton, GetFreeMeasButton},
                             {DelTemplateButton, DelConfButton, DelFreeMeasButton},
                             {SetTemplateButton, SetConfigurationButton, nullptr},
                             {TimeSignalButton, GetTimeSignalButton, DelTimeSButton}};
  // Grid row 0 holds the number edit, so table row r goes to grid row r + 1:
  // SetConfigurationButton at [3][1] lands in row 4, column 1.
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 3; ++c)
      if (rows[r][c]) grid->addWidget(rows[r][c], r + 1, c);
  return g;
}

QGroupBox* TTrelmCommunicator::BuildBalancingGroup() {
  auto* g = new QGroupBox(QStringLiteral("Balancing"), this);
  auto* grid = new QGridLayout(g);
  // Both values run from 1 to 100 and start at 1, so the handlers cannot read a zero or a negative
  // number from them.
  SpinEdit_bal_data = Spin(g, "SpinEdit_bal_data", 1, 100, 1, 1);
  SpinEdit_bal_step = Spin(g, "SpinEdit_bal_step", 1, 100, 1, 1);
  CheckBox_step_wise = new QCheckBox(QStringLiteral("Step"), g);
  CheckBox_step_wise->setObjectName(QStringLiteral("CheckBox_step_wise"));
  using T = TTrelmCommunicator;
  Button_send_bal = Button("Button_send_bal", QStringLiteral("Send bal cfg"), &T::Button_send_balClick);
  Button_get_bal_cfg = Button("Button_get_bal_cfg", QStringLiteral("Get bal cfg"), &T::Button_get_bal_cfgClick);
  Button_send_bal_templ = Button("Button_send_bal_templ", QStringLiteral("Send bal templ"), &T::Button_send_bal_templClick);
  Button_get_bal_templ = Button("Button_get_bal_templ", QStringLiteral("Get bal templ"), &T::Button_get_bal_templClick);
  Button_del_template = Button("Button_del_template", QStringLiteral("Del bal templ"), &T::Button_del_templateClick);
  // Spin and the plain check box do not register themselves; without these three lines the inputs
  // could change in the middle of an exchange.
  operation_controls_.push_back(SpinEdit_bal_data);
  operation_controls_.push_back(SpinEdit_bal_step);
  operation_controls_.push_back(CheckBox_step_wise);
  grid->addWidget(Label(g, QStringLiteral("BMP"), SpinEdit_bal_data), 0, 0);
  grid->addWidget(SpinEdit_bal_data, 0, 1);
  grid->addWidget(CheckBox_step_wise, 0, 2);
  grid->addWidget(Label(g, QStringLiteral("BST"), SpinEdit_bal_step), 1, 0);
  grid->addWidget(SpinEdit_bal_step, 1, 1);
  // The send buttons span the label and spin box columns, which leaves the third column to the
  // matching get buttons.
  grid->addWidget(Button_send_bal, 2, 0, 1, 2);
  grid->addWidget(Button_get_bal_cfg, 2, 2);
  grid->addWidget(Button_send_bal_templ, 3, 0, 1, 2);
  grid->addWidget(Button_get_bal_templ, 3, 2);
  grid->addWidget(Button_del_template, 4, 0, 1, 2);
  return g;
}

QGroupBox* TTrelmCommunicator::BuildLogfileGroup() {
  auto* g = new QGroupBox(QStringLiteral("Logfile"), this);
  auto* row = new QHBoxLayout(g);
  // Both buttons go through Button, so neither can be pressed while the other's exchange is
  // running.
  ButtonClearLogfile = Button("ButtonClearLogfile", QStringLiteral("Clear Logfile"), &TTrelmCommunicator::ButtonClearLogfileClick);
  ButtonGetLogfile = Button("ButtonGetLogfile", QStringLiteral("Get Logfile"), &TTrelmCommunicator::ButtonGetLogfileClick);
  row->addWidget(ButtonClearLogfile);
  row->addWidget(ButtonGetLogfile);
  return g;
}

QGroupBox* TTrelmCommunicator::BuildUnitsGroup() {
  auto* g = new QGroupBox(QStringLiteral("Unit austausch mit kervo"), this);
  auto* row = new QHBoxLayout(g);
  // Button1 calls SendStandardUnits directly; there is no handler named after the button.
  Button1 = Button("Button1", QStringLiteral("Set standard. Units"), &TTrelmCommunicator::SendStandardUnits);
  Button2 = Button("Button2", QStringLiteral("Get Units"), &TTrelmCommunicator::Button2Click);
  row->addWidget(Button1);
  row->addWidget(Button2);
  return g;
}

QGroupBox* TTrelmCommunicator::BuildLinkTestGroup() {
  auto* g = new QGroupBox(QStringLiteral("Kommunikationstest"), this);
  auto* grid = new QGridLayout(g);
  // The button group only makes the radio buttons exclusive and gives them ids; it is no widget,
  // so the grid has to place them.
  RadioGroup1 = new QButtonGroup(g);
  RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
  const QString items[3] = {QStringLiteral("Connecttest"), QStringLiteral("Konfigurationstest"),
                            QStringLiteral("Zeitsignaltest")};
  for (int i = 0; i < 3; ++i) {
    auto* r = new QRadioButton(items[i], g);
    // The id equals the index in items: 0 for the connect test, 1 for configurations, 2 for time
    // signals. Reordering the texts changes which test an id stands for.
    RadioGroup1->addButton(r, i);
    grid->addWidget(r, i, 0);
    operation_controls_.push_back(r);
  }
  // Without a preset choice, checkedId would return -1 until the user picks a test.
  RadioGroup1->button(0)->setChecked(true);
  // Steps of 5 from 50 reach 100 upwards. Downwards they go to 5 and then stop at the lower limit
  // 1, from where the next step up gives 6.
  SpinEdit = Spin(g, "SpinEdit", 1, 100, 5, 50);
  operation_controls_.push_back(SpinEdit);
  ButtonTestGo = Button("ButtonTestGo", QStringLiteral("Go"), &TTrelmCommunicator::ButtonTestGoClick);
  // Made without Button on purpose of the list: a control in operation_controls_ is off during an
  // operation, and STOP has to be clickable while a test runs.
  btn_stop = new QPushButton(QStringLiteral("STOP"), g);
  btn_stop->setObjectName(QStringLiteral("btn_stop"));
  connect(btn_stop, &QPushButton::clicked, this, [this] { btn_stopClick(); });
  grid->addWidget(SpinEdit, 0, 1);
  grid->addWidget(ButtonTestGo, 1, 1);
  grid->addWidget(btn_stop, 2, 1);
  return g;
}

QGroupBox* TTrelmCommunicator::BuildLinkResultGroup() {
  auto* g = new QGroupBox(QStringLiteral("Kommunikationstestergebnisse"), this);
  auto* col = new QVBoxLayout(g);
  // A copy of the window's font, so the family is kept; the pixel size replaces the point size,
  // and the window itself is not changed.
  QFont bold = font();
  bold.setBold(true);
  bold.setPixelSize(13);
  auto label = [&](const char* name, const QString& text) {
    auto* l = new QLabel(text, g);
    l->setObjectName(QString::fromLatin1(name));
    l->setFont(bold);
    col->addWidget(l);
    return l;
  };
  // The texts end in a blank because they are prefixes for the values of a test run.
  LabelDurchlauf = label("LabelDurchlauf", QStringLiteral("Durchlauf: "));
  LabelOK = label("LabelOK", QStringLiteral("OK: "));
  LabelFehler = label("LabelFehler", QStringLiteral("Fehler: "));
  return g;
}

// Creates the controls, whose pointers are null until then, so it has to run before any code that
// uses them. It must run only once, since a second pass would make new controls and register them
// again beside the old ones.
void TTrelmCommunicator::BuildLayout() {
  auto* left = new QVBoxLayout;
  left->addWidget(BuildSettingsGroup());
  left->addWidget(BuildSystemInfoGroup());
  // The stretch at the end of each column takes up spare height, so the groups stay together at
  // the top when the columns differ in length.
  left->addStretch(1);

  auto* middle = new QVBoxLayout;
  middle->addWidget(BuildClockGroup());
  auto* small_groups = new QHBoxLayout;
  small_groups->addWidget(BuildBaudGroup());
  small_groups->addWidget(BuildDatabaseGroup());
  middle->addLayout(small_groups);
  middle->addWidget(BuildDataSetGroup());
  middle->addWidget(BuildLinkResultGroup());
  middle->addStretch(1);

  auto* right = new QVBoxLayout;
  right->addWidget(BuildBalancingGroup());
  right->addWidget(BuildLogfileGroup());
  right->addWidget(BuildUnitsGroup());
  right->addWidget(BuildLinkTestGroup());
  right->addStretch(1);

  auto* top = new QHBoxLayout;
  // The factors share out the width: of 310 pixels the columns get about 100, 120 and 90, as long
  // as no group needs more than its share.
  top->addLayout(left, 10);
  top->addLayout(middle, 12);
  top->addLayout(right, 9);

  DebugOutput = new QPlainTextEdit(this);
  DebugOutput->setObjectName(QStringLiteral("DebugOutput"));
  DebugOutput->setReadOnly(true);
  // A bar that is always there keeps the text width constant, so lines do not wrap anew once the
  // memo fills up.
  DebugOutput->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  DebugOutput->setMaximumBlockCount(20000);  // the memo stays bounded on long runs
  // Not entered in operation_controls_, so the memo output can be switched on or off while an
  // operation is running.
  CBDebug = new QCheckBox(QStringLiteral("DebugOutput erzeugen"), this);
  CBDebug->setObjectName(QStringLiteral("CBDebug"));
  CBDebug->setChecked(true);
  // Made with Button, so it is off during an operation like the others.
  beenden = Button("beenden", QStringLiteral("Be&enden"), &TTrelmCommunicator::beendenClick);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(CBDebug);
  bottom->addStretch(1);
  bottom->addWidget(beenden);

  // Passing the window installs this as its layout, and the nested layouts with their widgets
  // become its property as they are added.
  auto* page = new QVBoxLayout(this);
  page->addLayout(top);
  // Only the memo has a stretch factor here, so extra window height goes to it and not to the
  // groups above.
  page->addWidget(DebugOutput, 1);
  page->addLayout(bottom);
}

}  // namespace forms
