// trelm-communicator: shows the service window alone, for service staff and
// developers until the updater offers it. Its options: kUsage (`--help`).
#include <QApplication>
#include <QComboBox>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "forms/window/trelm_communicator.h"
#include "platform/display.h"
#include "support/tools/logger.h"

namespace {

// Starts the service window as a program of its own and turns the command line into actions on it.
// Help and version are answered first, then the display is checked, and only then is Qt started.
// The window is shown before a short timer carries out --connect and --screenshot, so both run
// inside the event loop. The value that ends the loop becomes the exit code.
const char kUsage[] =
    "usage: trelm-communicator [--port COMn] [--connect] [--screenshot FILE]\n"
    "       trelm-communicator --version\n"
    "\n"
    "The service window for the Kervo in its normal mode: clock, system\n"
    "information, stored data sets, time signals, balancing data, device log\n"
    "and units.\n"
    "\n"
    "  --port COMn          the port to select (default Com1)\n"
    "  --connect            connect at start and read the device's identity and clock\n"
    "  --screenshot FILE    save a picture of the window and quit\n";

}  // namespace

int main(int argc, char** argv) {
  // A pass of its own over the raw arguments, so these options work without a display and wherever
  // they stand on the line.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("trelm-communicator %s\n", FIRMLIFT_VERSION);
      return 0;
    }
  }
  // Without a display Qt would abort; say what the window needs instead. A
  // screenshot needs no screen.
  bool screenshot = false;
  for (int i = 1; i < argc; ++i) screenshot = screenshot || std::strcmp(argv[i], "--screenshot") == 0;
  if (plat::NoDisplayNamed()) {
    if (!screenshot) {
      std::fprintf(stderr,
                   "trelm-communicator: no display for the service window; start it in a desktop session "
                   "(DISPLAY or WAYLAND_DISPLAY set).\n\n%s",
                   kUsage);
      return 1;
    }
    // Has to be set before QApplication is constructed, which is when Qt picks its platform. The 1
    // replaces a value already in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Firmlift"));
  forms::TTrelmCommunicator window;
  const QStringList args = QApplication::arguments();
  // Returns the argument after the option, or an empty string when the option is absent (index -1)
  // or stands last.
  auto value_of = [&args](const char* option) {
    auto i = args.indexOf(QString::fromLatin1(option));
    return i > 0 && i + 1 < args.size() ? args[i + 1] : QString();
  };
  // Without the option the window keeps the port it chose itself.
  if (!value_of("--port").isEmpty()) window.ComPort->setEditText(value_of("--port"));
  window.show();
  const bool connect = args.contains(QStringLiteral("--connect"));
  const QString shot = value_of("--screenshot");
  // The window is captured by reference, which holds because exec() returns before it is
  // destroyed; the two locals are copied. The connection has to be opened before the system
  // information and the clock are requested.
  QTimer::singleShot(100, [&window, connect, shot] {
    if (connect) {
      window.verbindenClick();
      window.GetSysInfoBlockClick();
      window.zeitholenClick();
    }
    // Taken after the connect steps have returned, so the picture can show their results. The
    // program exits with 1 if the file cannot be saved.
    if (!shot.isEmpty()) QApplication::exit(window.grab().save(shot) ? 0 : 1);
  });
  int result = QApplication::exec();
  support::finalize_logging();
  return result;
}
