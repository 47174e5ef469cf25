// trelm-communicator: shows the service window alone, for service staff and
// developers until the updater offers it.
//   --port ComN         the port to select (default Com1)
//   --connect           connect at start and read the device's identity and clock
//   --screenshot FILE   save a picture of the window and quit
#include <QApplication>
#include <QComboBox>
#include <QPixmap>
#include <QTimer>

#include "forms/window/trelm_communicator.h"
#include "support/tools/logger.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Firmlift"));
  forms::TTrelmCommunicator window;
  const QStringList args = QApplication::arguments();
  auto value_of = [&args](const char* option) {
    auto i = args.indexOf(QString::fromLatin1(option));
    return i > 0 && i + 1 < args.size() ? args[i + 1] : QString();
  };
  if (!value_of("--port").isEmpty()) window.ComPort->setEditText(value_of("--port"));
  window.show();
  const bool connect = args.contains(QStringLiteral("--connect"));
  const QString shot = value_of("--screenshot");
  QTimer::singleShot(100, [&window, connect, shot] {
    if (connect) {
      window.verbindenClick();
      window.GetSysInfoBlockClick();
      window.zeitholenClick();
    }
    if (!shot.isEmpty()) QApplication::exit(window.grab().save(shot) ? 0 : 1);
  });
  int result = QApplication::exec();
  support::finalize_logging();
  return result;
}
