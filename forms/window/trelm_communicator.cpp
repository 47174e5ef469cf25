// The window frame, connecting, and the identity, clock and baud handlers.
#include "forms/window/trelm_communicator.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <stdexcept>

#include "forms/protocol/data_set_text.h"
#include "forms/protocol/log_adapter.h"
#include "forms/protocol/serial_number.h"
#include "platform/serial.h"

namespace forms {

namespace {
// A text that is no number, as the user typed it.
class ConversionError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Accepts surrounding blanks but no other text: " 57600 " gives 57600, while "57600x", an empty
// text or a number too large for an int throws. RunOperation turns the exception into a box, so
// callers need no check of their own.
int ToInt(const QString& text) {
  bool ok = false;
  int v = text.trimmed().toInt(&ok);
  if (!ok) throw ConversionError(("'" + text.toStdString() + "' is not a valid integer value").c_str());
  return v;
}
}  // namespace

// Latin-1 maps each byte to the character of the same number, so 0xB0 becomes the degree sign. The
// size is passed along, so the text is not cut at a zero byte.
QString FromDevice(const std::string& text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }
// The way back to bytes. Characters outside Latin-1 have no byte of their own and do not survive
// it.
std::string ToDevice(const QString& text) { return text.toLatin1().toStdString(); }

// Sets up the window around a protocol client. A null port or null dialogs are replaced by the
// real ones; tests pass their own dialogs. The window flags name a title and a minimize button but
// no close button, so the user normally leaves through the beenden button, which disconnects
// first.
TTrelmCommunicator::TTrelmCommunicator(QWidget* parent, std::unique_ptr<plat::SerialPort> port,
                                       std::unique_ptr<t_user_dialogs> dialogs, const t_transport_limits& limits)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint),
      client_(std::make_unique<t_dec_client>(port ? std::move(port) : plat::CreateSerialPort(), limits)),
      dialogs_(dialogs ? std::move(dialogs) : std::make_unique<t_qt_dialogs>()) {
  setObjectName(QStringLiteral("TrelmCommunicator"));
  setWindowTitle(QStringLiteral("v"));
  resize(996, 693);
  setMinimumSize(960, 500);
  // Has to come before FormCreate, which already uses the port, rate and status fields.
  BuildLayout();
  // The checkbox is read for every line, so switching it takes effect at once, even in the middle
  // of an operation.
  client_->debug().SetMemo([this](const std::string& line) {
    if (CBDebug && CBDebug->isChecked()) DebugOutput->appendPlainText(FromDevice(line));
  });
  // The client calls this while it waits for the device. The window stays alive that way, but
  // handlers can then be entered during an operation, which is what the busy flag guards.
  client_->SetPump([this] { ProcessMessages(); });
  FormCreate();
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
}

// The memo function refers to this window. It is removed first, so nothing the client logs while
// it is being destroyed can call back into it.
TTrelmCommunicator::~TTrelmCommunicator() { client_->debug().SetMemo(nullptr); }

void TTrelmCommunicator::FormCreate() {
  ComPort->setCurrentIndex(0);
  ComRate->setCurrentIndex(ComRate->findText(QStringLiteral("57600")));
  ShowStatus(false);
}

void TTrelmCommunicator::DebugMessage(const std::string& text, const std::string& context, int type) {
  client_->debug().DebugMessage(text, context, type);
}

void TTrelmCommunicator::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

// Waits without freezing the window. Events are handled in the meantime, so code after this call
// must expect that clicks have run.
void TTrelmCommunicator::WaitProcessingMessages(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The stop button keeps its state here, since it must remain usable while an operation runs.
void TTrelmCommunicator::SetControlsEnabled(bool enabled) {
  for (QWidget* w : operation_controls_) w->setEnabled(enabled);
}

// Every button handler passes through here. The outermost call marks the window busy, locks the
// controls, runs the body and unlocks again, and any standard exception ends as a log entry and a
// box. A nested call, such as the refresh after setting the language, runs its body directly. Its
// exceptions travel up to the outermost call, so there is one box at most and the controls stay
// locked until the whole operation is over.
void TTrelmCommunicator::RunOperation(const char* name, const std::function<void()>& body) {
  logging::Info(logging::ContextText(), std::string("TTrelmCommunicator.") + name);
  if (busy_) {
    // Called from a running operation (the link tests click buttons).
    body();
    return;
  }
  // Set before the body runs, because the body may process events and so reach another handler.
  busy_ = true;
  SetControlsEnabled(false);
  try {
    body();
  } catch (const std::exception& e) {
    logging::Exception(logging::ContextText(), std::string(name) + ": " + e.what());
    // The exception is dealt with here, so the two lines after the catch run on failure too.
    dialogs_->ShowMessage(this, QString::fromLocal8Bit(e.what()));
  }
  SetControlsEnabled(true);
  busy_ = false;
}

void TTrelmCommunicator::closeEvent(QCloseEvent* event) {
  // The line must be left in a known state first.
  if (busy_) {
    event->ignore();
    return;
  }
  event->accept();
}

// Red stands for connected and green for disconnected.
void TTrelmCommunicator::ShowStatus(bool connected) {
  verbunden->setText(connected ? QStringLiteral("   Verbunden") : QStringLiteral("   Getrennt"));
  verbunden->setStyleSheet(connected ? QStringLiteral("QLineEdit { background-color: #ff0000; color: white; }")
                                     : QStringLiteral("QLineEdit { background-color: #008000; color: white; }"));
}

// A rate that is no number throws before the port is touched. A failed connect opens no box; its
// result code goes to the memo and the status display stays as it was.
void TTrelmCommunicator::DoConnect() {
  int rate = ToInt(ComRate->currentText());
  int result = client_->Connect(ComPort->currentText().toStdString(), rate);
  if (result == kConnectOk)
    ShowStatus(true);
  else
    client_->debug().DebugMessage("Connect: " + std::to_string(result));
}

void TTrelmCommunicator::DoDisconnect() {
  if (!client_->connected()) return;
  // If the device refuses, the link is still up, so the fields and the status keep showing the
  // connected state.
  if (client_->Disconnect()) {
    seriennummer->clear();
    softwareversion->clear();
    ShowStatus(false);
  }
}

void TTrelmCommunicator::verbindenClick() {
  RunOperation("verbindenClick", [this] { DoConnect(); });
}

void TTrelmCommunicator::trennenClick() {
  RunOperation("trennenClick", [this] { DoDisconnect(); });
}

// Closing comes after the operation has ended, because closeEvent ignores the request while the
// window is busy. The window closes even when the device refused to disconnect.
void TTrelmCommunicator::beendenClick() {
  RunOperation("beendenClick", [this] { DoDisconnect(); });
  close();
}

void TTrelmCommunicator::ShowSystemInfo(const SystemInfo& s) {
  softwareversion->setText(QStringLiteral("%1.%2.%3").arg(s.version[0]).arg(s.version[1]).arg(s.version[2]));
  zeit->setText(FromDevice(FormatDateTime(DateTimeFromDeviceTime(s.time_stamp))));
  speicher->setText(QString::number(s.memory_kb));
  speicherfrei->setText(QString::number(s.free_kb));
  static const char* const kRates[] = {"9600", "38400", "57600"};
  // The code is the index into the table: 0 is 9600, 1 is 38400 and 2 is 57600. Any other code
  // leaves the edit untouched.
  if (s.baud_code < 3) baud->setText(QString::fromLatin1(kRates[s.baud_code]));
  KervoName->setText(FromDevice(s.name));
  akku->setText(QString::number(s.battery) + QStringLiteral("%"));
}

void TTrelmCommunicator::GetSysInfoBlockClick() {
  RunOperation("GetSysInfoBlockClick", [this] {
    t_bytes block;
    client_->GetSystemInfo(block);  // on failure the cached block stays
    // Decodes the client's cached copy and not the local block, so after a failed read the display
    // shows the last good values.
    SystemInfo info = DecodeSystemInfo(client_->cached_system_info());
    ShowSystemInfo(info);
    std::vector<std::string> languages;
    client_->GetLanguages(languages);
    aktsprache->clear();
    for (const auto& l : languages) aktsprache->addItem(FromDevice(l));
    // An index outside the list selects nothing: with three languages, 0 to 2 are valid and 3
    // gives -1.
    aktsprache->setCurrentIndex(info.language < languages.size() ? info.language : -1);
  });
}

void TTrelmCommunicator::aktspracheChange() {
  RunOperation("aktspracheChange", [this] {
    int index = aktsprache->currentIndex();
    // An empty list has index -1, and the command carries the index in a single byte.
    if (index < 0 || index > 255) return;
    // The refresh runs nested in this operation and shows the language the device now reports.
    if (client_->SetLanguage(static_cast<uint8_t>(index))) GetSysInfoBlockClick();
  });
}

void TTrelmCommunicator::zeitholenClick() {
  RunOperation("zeitholenClick", [this] {
    t_date_time t = client_->GetTime();
    if (!t.empty()) {
      datum->setText(FromDevice(FormatDate(t)));
      uhrzeit->setText(FromDevice(FormatTime(t)));
    } else {
      // The failure is written into the two edits in place of a box.
      datum->setText(QStringLiteral("GetTime"));
      uhrzeit->setText(QStringLiteral("nicht OK"));
    }
  });
}

void TTrelmCommunicator::zeitsetzenClick() {
  RunOperation("zeitsetzenClick", [this] {
    QString text = datum->text() + QStringLiteral(" ") + uhrzeit->text();
    t_date_time t;
    // Text that is no date stops here, before anything is sent.
    if (!ParseDateTime(ToDevice(text), t)) {
      dialogs_->ShowMessage(this, QStringLiteral("ConversionError\r\n'%1' is not a valid date and time").arg(text));
      return;
    }
    // Reads the clock back after setting it, so the edits show the device's time and not the typed
    // one.
    if (client_->SetTime(t))
      zeitholenClick();
    else
      dialogs_->Message(this, QStringLiteral("Zeit leider nicht gesetzt. :-("), QStringLiteral("Zeit setzen"));
  });
}

// Parses the typed number, asks the user, writes it and refreshes. A character that is no digit
// throws and reaches the user through RunOperation; the other parse errors show their own message
// under this handler's title.
void TTrelmCommunicator::SerNumSetzenClick() {
  RunOperation("SerNumSetzenClick", [this] {
    const QString title = QStringLiteral("Seriennummer setzen");
    uint32_t value = 0;
    SerialParse r = ParseSerialNumber(ToDevice(seriennummer->text()), value);
    if (r == SerialParse::NotADigit)
      throw ConversionError(("'" + seriennummer->text().toStdString() + "' holds a character that is no digit").c_str());
    if (r != SerialParse::Ok) {
      dialogs_->Message(this, FromDevice(SerialParseMessage(r)), title);
      return;
    }
    // The question shows the number formatted from the parsed value, so ab1234/F0 appears as
    // AB1234/F0 and the user confirms what will really be written.
    if (!dialogs_->OkCancel(this, QStringLiteral("Umgewandelte Seriennummer: ") + FromDevice(FormatSerialNumber(value)),
                            QStringLiteral("Seriennummer setzen?")))
      return;
    client_->SetSerialNumber(value);
    GetSysInfoBlockClick();
  });
}

void TTrelmCommunicator::NameSetzenButtonClick() {
  RunOperation("NameSetzenButtonClick", [this] {
    // An emptied edit is the only sign in the form itself that the name was not accepted.
    if (!client_->SetName(ToDevice(KervoName->text()))) KervoName->clear();
  });
}

void TTrelmCommunicator::ButtonSetDBIDClick() {
  // Writes a fixed identifier; nothing the user typed goes into it.
  RunOperation("ButtonSetDBIDClick", [this] { client_->SetDatabaseId(TestDatabaseId()); });
}

void TTrelmCommunicator::ButtonDBIDlesenClick() {
  RunOperation("ButtonDBIDlesenClick", [this] {
    // Zeroed first, because the box appears whatever the read returned.
    t_guid id{};
    client_->GetDatabaseId(id);
    dialogs_->Message(this, FromDevice(DatabaseIdText(id)), QStringLiteral("gelesene DB-ID"));
  });
}

void TTrelmCommunicator::Button38k4Click() {
  // The argument is the same rate code the system information reports, so 1 means 38400 and the 2
  // of the next handler 57600.
  RunOperation("Button38k4Click", [this] { client_->SetBaudRate(1); });
}

void TTrelmCommunicator::Button57k6Click() {
  RunOperation("Button57k6Click", [this] { client_->SetBaudRate(2); });
}

}  // namespace forms
