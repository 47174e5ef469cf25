#include "updater/wizard/param_dialog.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cctype>

#include "platform/port_details.h"

namespace wizard {

int ItemPortNumber(const std::string& item) {
  std::string rest;
  for (size_t i = 0; i < item.size();) {
    if (i + 3 <= item.size() && std::toupper(static_cast<unsigned char>(item[i])) == 'C' &&
        std::toupper(static_cast<unsigned char>(item[i + 1])) == 'O' &&
        std::toupper(static_cast<unsigned char>(item[i + 2])) == 'M') {
      i += 3;
    } else {
      rest += item[i++];
    }
  }
  const size_t b = rest.find_first_not_of(' ');
  if (b == std::string::npos) return -1;
  rest = rest.substr(b, rest.find_last_not_of(' ') - b + 1);
  if (rest.empty() || rest.size() > 9 || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return -1;
  }
  return std::stoi(rest);
}

void SortPortItems(std::vector<std::string>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const std::string& a, const std::string& b) { return ItemPortNumber(a) < ItemPortNumber(b); });
}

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
  ComboBox1->setCurrentIndex(-1);
  ComboBox1->setEditText(QStringLiteral("select port"));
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
    return ItemPortNumber(a.name) < ItemPortNumber(b.name);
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

void TParamDialog::SetSinglePort(const QString& item) {
  ComboBox1->clear();
  ComboBox1->addItem(item);
  ComboBox1->setCurrentIndex(0);
}

QString TParamDialog::SelectedItem() const {
  // A device path typed into the field (e.g. a /dev/serial/by-id/ name) is
  // taken as it stands when the device exists.
  const QString typed = ComboBox1->currentText().trimmed();
  if (typed.startsWith(QLatin1Char('/')) && QFileInfo::exists(typed)) return typed;
  const int i = ComboBox1->currentIndex();
  if (i < 0 || ComboBox1->currentText() != ComboBox1->itemText(i)) return QString();
  return ComboBox1->itemText(i);
}

void TParamDialog::ComboBox1DropDown() { FillPorts(plat::ListComPorts()); }

void TParamDialog::Button1Click() {
  // Only a port of the list closes the dialog.
  if (!SelectedItem().isEmpty()) accept();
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
