// Stored data sets and time signals.
#include <QLineEdit>
#include <QPushButton>
#include <fstream>
#include <stdexcept>

#include "forms/protocol/data_set_text.h"
#include "forms/protocol/service_runs.h"
#include "forms/protocol/time_signal.h"
#include "forms/window/trelm_communicator.h"

namespace forms {

namespace {
// The edit's integer value, -2 for a text that is no number.
long NumberOf(const QString& text) {
  bool ok = false;
  long v = text.trimmed().toLong(&ok);
  return ok ? v : -2;
}
}  // namespace

// Text that is no number raises std::invalid_argument, a number outside the inclusive limits
// std::range_error: with 0 and 255, 255 passes and 256 throws. Call it inside RunOperation, which
// shows and logs the exception.
long TTrelmCommunicator::SetNumber(long low, long high) const {
  bool ok = false;
  long v = dNummer->text().trimmed().toLong(&ok);
  if (!ok) throw std::invalid_argument("'" + dNummer->text().toStdString() + "' is not a valid integer value");
  if (v < low || v > high) throw std::range_error("Range check error: " + std::to_string(v));
  return v;
}

void TTrelmCommunicator::dNummerExit() {
  long v = NumberOf(dNummer->text());
  // Unreadable text (-2) and numbers below -1 both fall back to 1, while -1 and 0 stay: "abc" and
  // "-5" become 1, "007" becomes 7.
  if (v < -1) v = 1;
  dNummer->setText(QString::number(v));
}

void TTrelmCommunicator::GetNoTemplBttnClick() {
  RunOperation("GetNoTemplBttnClick", [this] {
    uint8_t n = 0;
    // The condition is evaluated first, so n is filled before arg reads it. A uint8_t is promoted
    // to int there and prints as a number, not as a character.
    GetNoTemplBttn->setText(client_->GetTemplateCount(n) ? QStringLiteral("TemplCount: %1").arg(n)
                                                         : QStringLiteral("TemplateCount?"));
  });
}

void TTrelmCommunicator::ConfCountButtonClick() {
  RunOperation("ConfCountButtonClick", [this] {
    uint16_t n = 0;
    ConfCountButton->setText(client_->GetConfigurationCount(n) ? QStringLiteral("ConfCount: %1").arg(n)
                                                               : QStringLiteral("ConfigurationCount?"));
  });
}

void TTrelmCommunicator::FreeMeasCountButtonClick() {
  RunOperation("FreeMeasCountButtonClick", [this] {
    uint16_t n = 0;
    FreeMeasCountButton->setText(client_->GetFreeMeasurementCount(n) ? QStringLiteral("FreeMeasCount: %1").arg(n)
                                                                     : QStringLiteral("FreeMeasCount?"));
  });
}

void TTrelmCommunicator::GetTemplateButtonClick() {
  RunOperation("GetTemplateButtonClick", [this] {
    t_bytes r;
    // SetNumber runs before the call is entered, so a bad number throws without any exchange. The
    // limit is 255 here, but 65535 for configurations and free measurements.
    if (client_->GetTemplate(static_cast<uint16_t>(SetNumber(0, 255)), r))
      dialogs_->Message(this, FromDevice(DataSetText(r)), QStringLiteral("Konfiguration"));
    else
      dialogs_->ShowMessage(this, QStringLiteral("Can't get Template."));
  });
}

void TTrelmCommunicator::GetConfButtonClick() {
  RunOperation("GetConfButtonClick", [this] {
    t_bytes r;
    if (client_->GetConfiguration(static_cast<uint16_t>(SetNumber(0, 65535)), r))
      dialogs_->Message(this, FromDevice(DataSetText(r)), QStringLiteral("Konfiguration"));
    else
      dialogs_->ShowMessage(this, QStringLiteral("Can't get conf."));
  });
}

void TTrelmCommunicator::GetFreeMeasButtonClick() {
  RunOperation("GetFreeMeasButtonClick", [this] {
    t_bytes r;
    if (client_->GetFreeMeasurement(static_cast<uint16_t>(SetNumber(0, 65535)), r))
      dialogs_->Message(this, FromDevice(DataSetText(r)), QStringLiteral("Konfiguration"));
    else
      dialogs_->ShowMessage(this, QStringLiteral("Can't get free meas."));
  });
}

void TTrelmCommunicator::DelTemplateButtonClick() {
  // Takes no set number, so dNummer does not limit what is deleted.
  RunOperation("DelTemplateButtonClick", [this] { client_->DeleteTemplates(); });
}

void TTrelmCommunicator::DelConfButtonClick() {
  // Resets the memory instead of deleting one set, and never reads dNummer; the button is
  // captioned ResetData to match.
  RunOperation("DelConfButtonClick", [this] { client_->ResetMemory(); });
}

void TTrelmCommunicator::DelFreeMeasButtonClick() {
  RunOperation("DelFreeMeasButtonClick", [this] {
    // The full long range switches the range check off, and the mask then keeps the low 16 bits:
    // -1 becomes 65535 and 65537 becomes 1. Text that is no number still throws.
    long v = SetNumber(LONG_MIN, LONG_MAX);
    client_->DeleteFreeMeasurement(static_cast<uint16_t>(v & 0xFFFF));
  });
}

void TTrelmCommunicator::SetTemplateButtonClick() {
  RunOperation("SetTemplateButtonClick", [this] {
    long n = SetNumber(LONG_MIN, LONG_MAX);
    // dNummer is a count here, not a set number. Zero and negative values send nothing, and 70000
    // is cut to 65535.
    if (n > 0) SendTestTemplates(*client_, static_cast<int>(std::min(n, 65535L)), LocalNow());
  });
}

void TTrelmCommunicator::DoSetConfigurations() {
  // Here too dNummer is a count, but a value outside 0 to 65535 throws instead of being cut.
  long n = SetNumber(0, 65535);
  ConfigRun r = SendTestConfigurations(*client_, static_cast<int>(n));
  if (r == ConfigRun::CheckFailed)
    dialogs_->Message(this, QStringLiteral("Konfigurationen _nicht_ richtig übertragen!"),
                      QStringLiteral("SetConfigButtonClick"));
}

void TTrelmCommunicator::SetConfigurationButtonClick() {
  RunOperation("SetConfigurationButtonClick", [this] { DoSetConfigurations(); });
}

void TTrelmCommunicator::TimeSignalButtonClick() {
  RunOperation("TimeSignalButtonClick", [this] {
    TimeSignalList list;
    int n = client_->GetTimeSignalList(list);
    // Only a negative result means failure; an empty list is a valid answer and shows as
    // "TimeSigCount: 0".
    TimeSignalButton->setText(n < 0 ? QStringLiteral("TimeSignalCount?") : QStringLiteral("TimeSigCount: %1").arg(n));
  });
}

void TTrelmCommunicator::DelTimeSButtonClick() {
  RunOperation("DelTimeSButtonClick", [this] { dialogs_->ShowMessage(this, QStringLiteral("not longer available")); });
}

void TTrelmCommunicator::GetTimeSignalButtonClick() {
  RunOperation("GetTimeSignalButtonClick", [this] {
    auto number = static_cast<uint16_t>(SetNumber(0, 65535));
    auto record = std::make_unique<TimeSignalRecord>();
    if (!client_->GetTimeSignal(number, *record)) {
      // The answer is ignored, since either button ends the operation.
      dialogs_->OkCancel(this, QStringLiteral("GetTimeSignal war wohl nicht OK!"),
                         QStringLiteral("GetTimeSignalButtonClick"));
      return;
    }
    if (!dialogs_->OkCancel(this, QStringLiteral("TimeSignal speichern?!"), QStringLiteral("GetTimeSignal"))) return;
    QString file = dialogs_->SaveFileName(this, QStringLiteral("csv"), QStringLiteral("Zeitsignale (*.csv);;Alle (*.*)"));
    // An empty name means no file was chosen, so nothing is created or overwritten.
    if (file.isEmpty()) return;
    std::string csv = TimeSignalCsv(*record);
    // Binary mode writes the line ends exactly as TimeSignalCsv built them; trunc replaces the old
    // content of an existing file.
    std::ofstream out(file.toLocal8Bit().toStdString(), std::ios::binary | std::ios::trunc);
    out.write(csv.data(), static_cast<std::streamsize>(csv.size()));
    out.close();
    // Checked after close, because buffered data may fail only when it is flushed. A failed open
    // or write also leaves the stream in error, so this one test covers all three steps.
    if (!out) throw std::runtime_error("Cannot write " + file.toStdString());
  });
}

}  // namespace forms
