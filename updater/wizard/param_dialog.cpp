#include "updater/wizard/param_dialog.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cerrno>

#include "platform/dialog.h"
#include "platform/port_details.h"
#include "platform/serial_errors.h"
#include "updater/wizard/last_port.h"
#include "updater/wizard/wizard_texts.h"

namespace wizard {

void PortComboBox::showPopup() {
  emit dropDown();
  QComboBox::showPopup();
}

TParamDialog::TParamDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Kervo Info"));
  setFixedSize(300, 130);
  auto* label = new QLabel(QStringLiteral("Serial port of the Kervo:"), this);
  label->setGeometry(16, 14, 268, 20);
  ComboBox1 = new PortComboBox(this);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  ComboBox1->setEditable(true);
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  ComboBox1->setGeometry(16, 38, 268, 26);
  for (int i = 1; i <= 10; ++i) ComboBox1->addItem(QStringLiteral("COM%1").arg(i));
  // A hint, not text: typing replaces it and it is never taken for a port.
  ComboBox1->lineEdit()->setPlaceholderText(QString::fromLatin1(window_texts::kPortPlaceholder));
  ComboBox1->setCurrentIndex(-1);
  ComboBox1->clearEditText();
  if (const std::optional<plat::PortName> last = LoadLastPort()) Preselect(*last);
  CheckBox1 = new QCheckBox(QStringLiteral("1MB Kervo"), this);
  CheckBox1->setChecked(true);
  CheckBox1->setVisible(false);
  Button1 = new QPushButton(QStringLiteral("&OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(104, 86, 86, 28);
  Button1->setDefault(true);
  Button2 = new QPushButton(QStringLiteral("&Cancel"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(198, 86, 86, 28);
  connect(ComboBox1, &PortComboBox::dropDown, this, &TParamDialog::ComboBox1DropDown);
  connect(Button1, &QPushButton::clicked, this, &TParamDialog::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

void TParamDialog::FillPorts(const std::vector<plat::ComPortEntry>& ports) {
  // No ports known: the list stays as it is.
  if (ports.empty()) return;
  std::vector<plat::ComPortEntry> sorted = ports;
  std::stable_sort(sorted.begin(), sorted.end(), [](const plat::ComPortEntry& a, const plat::ComPortEntry& b) {
    return a.number < b.number;
  });
  const QString current = ComboBox1->currentText();
  ComboBox1->clear();
  for (const plat::ComPortEntry& p : sorted) {
    ComboBox1->addItem(QString::fromStdString(p.name));
    // The device, the adapter (USB vendor, product, serial) and its by-id name.
    const QString tip = QString::fromStdString(plat::PortListText(p.device, p.details));
    ComboBox1->setItemData(ComboBox1->count() - 1, tip, Qt::ToolTipRole);
  }
  const int again = ComboBox1->findText(current);
  ComboBox1->setCurrentIndex(again);
  if (again < 0) ComboBox1->setEditText(current);
}

void TParamDialog::SetSinglePort(const plat::PortName& port) {
  ComboBox1->clear();
  ComboBox1->addItem(QString::fromStdString(port.text()));
  ComboBox1->setCurrentIndex(0);
}

void TParamDialog::Preselect(const plat::PortName& port) {
  const QString text = QString::fromStdString(port.text());
  int index = ComboBox1->findText(text);
  if (index < 0) {
    ComboBox1->addItem(text);
    index = ComboBox1->count() - 1;
  }
  ComboBox1->setCurrentIndex(index);
}

std::optional<plat::PortName> TParamDialog::SelectedPort() const {
  const std::string typed = ComboBox1->currentText().toStdString();
  const std::optional<plat::PortName> port = plat::PortName::Parse(typed);
  if (!port) return std::nullopt;
  // A device path (e.g. a /dev/serial/by-id/ name) counts when the device exists.
  if (port->is_device_path()) return QFileInfo::exists(QString::fromStdString(port->text())) ? port : std::nullopt;
  for (int i = 0; i < ComboBox1->count(); ++i)
    if (plat::PortName::Parse(ComboBox1->itemText(i).toStdString()) == port) return port;
  return std::nullopt;
}

void TParamDialog::ComboBox1DropDown() { FillPorts(plat::ListComPorts()); }

std::string TParamDialog::PortProblem() const {
  const std::string typed = ComboBox1->currentText().trimmed().toStdString();
  if (typed.empty()) return window_texts::kChoosePort;
  const std::optional<plat::PortName> port = plat::PortName::Parse(typed);
  if (!port) return plat::PortNameRefusal(typed);
  // A port whose device is missing is named now, not after a search on it.
  const std::string device = port->Device();
  if (device.empty()) return plat::UnknownPortFailure(port->text()).message;
  if (!QFileInfo::exists(QString::fromStdString(device)))
    return plat::OpenFailure(ENOENT, port->text(), device).message;
  if (!SelectedPort())
    return port->text() + " is not in the list of this computer's serial ports.\r\n" + window_texts::kChoosePort;
  return "";
}

void TParamDialog::Button1Click() {
  // Only a port of the list (or an existing device path) closes the dialog;
  // anything else is refused with its reason.
  const std::string problem = PortProblem();
  if (!problem.empty()) {
    plat::MessageBox(problem, "Kervo Info", plat::Buttons::Ok, plat::Icon::Error);
    return;
  }
  SaveLastPort(*SelectedPort());
  accept();
}

void TParamDialog::keyPressEvent(QKeyEvent* event) {
  // Enter in the edit field must not close the dialog without a port.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    Button1Click();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace wizard
