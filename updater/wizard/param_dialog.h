#pragma once
// TParamDialog: the port dialog ("Kervo Info"). The drop-down list is
// rebuilt from the machine's serial ports each time it opens, sorted by port
// number; the device and adapter of each port show as its tooltip. The port
// last confirmed here is remembered for the next run and preselected.
#include <QComboBox>
#include <QDialog>
#include <optional>
#include <string>
#include <vector>

#include "platform/port_name.h"
#include "platform/serial.h"

class QCheckBox;
class QPushButton;

namespace wizard {

class PortComboBox : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;
  void showPopup() override;

 signals:
  void dropDown();
};

class TParamDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TParamDialog(QWidget* parent = nullptr);

  PortComboBox* ComboBox1;
  QCheckBox* CheckBox1;
  QPushButton* Button1;
  QPushButton* Button2;

  // The list from a set of ports, sorted by number.
  void FillPorts(const std::vector<plat::ComPortEntry>& ports);
  // Replaces the list by one item and selects it (the unattended port).
  void SetSinglePort(const plat::PortName& port);
  // Selects `port`, adding it to the list when it is not there (the port of
  // the last run, which the list may not show until it is opened).
  void Preselect(const plat::PortName& port);
  // Why OK cannot take what the field holds; "" when it can.
  std::string PortProblem() const;
  // The port chosen: an item of the list, or a device path typed into the
  // field whose device exists; nothing otherwise.
  std::optional<plat::PortName> SelectedPort() const;

 public slots:
  void ComboBox1DropDown();
  void Button1Click();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace wizard
