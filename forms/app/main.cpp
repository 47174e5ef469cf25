// trelm-communicator: shows the service window alone, for service staff and
// developers until the updater offers it. "--screenshot FILE" saves a picture
// of the window instead of running it.
#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include "trelm_communicator.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Firmlift"));
  forms::TTrelmCommunicator window;
  window.show();
  const QStringList args = QApplication::arguments();
  int shot = static_cast<int>(args.indexOf(QStringLiteral("--screenshot")));
  if (shot > 0 && shot + 1 < args.size()) {
    const QString file = args[shot + 1];
    QTimer::singleShot(300, [&window, file] {
      bool ok = window.grab().save(file);
      QApplication::exit(ok ? 0 : 1);
    });
  }
  return QApplication::exec();
}
