// Firmlift: the update wizard, or with a port, a memory variant and an image
// the unattended update (see console/command_line.h for the command line and the
// exit codes). Without a display it runs on Qt's offscreen platform, and its
// boxes go to standard error.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "updater/console/command_line.h"
#include "updater/console/console_dialog_host.h"
#include "updater/console/resource_library.h"
#include "updater/console/stop_signals.h"
#include "updater/unattended/unattended_update.h"
#include "platform/paths.h"
#include "support/tools/application_tools.h"
#include "support/tools/custom_thread.h"
#include "support/tools/exception_hooks.h"
#include "support/tools/logger.h"
#include "support/tools/version_info.h"
#include "updater/wizard/gui_dialog_host.h"
#include "updater/wizard/tfm_firmlift.h"

namespace {

// Exceptions escaping an event handler are logged and the loop goes on.
class FirmliftApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      support::handle_gui_exception();
      return false;
    }
  }
};

bool NoDisplay() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  return !set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY");
}

// Test and benchmark seam: fewer search attempts than the 706 of a real run.
int SearchAttempts() {
  const char* v = std::getenv("FIRMLIFT_SEARCH_ATTEMPTS");
  if (v == nullptr) return 706;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return end != v && *end == '\0' && n >= 1 && n <= 706 ? static_cast<int>(n) : 706;
}

// The second stop signal ends the program at once, as the signal would by
// itself.
[[noreturn]] void EndAtOnce() {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::signal(SIGTERM, SIG_DFL);
  pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
  ::raise(SIGTERM);
  ::_exit(128 + SIGTERM);
}

// Unattended: no window. Boxes go to standard error (a terminal may answer
// them); SIGINT, SIGTERM and SIGHUP stop the run in order.
int RunUnattended(const updater::CommandLine& cl, const std::string& program_dir) {
  updater::ConsoleDialogHost& console = updater::ConsoleDialogHost::ForProcess();
  plat::RegisterDialogHost(&console);
  std::mutex mu;
  std::function<void()> request_stop;
  unattended::UnattendedOptions options;
  options.program_dir = program_dir;
  options.search.attempts = SearchAttempts();
  options.on_stop_ready = [&](std::function<void()> f) {
    std::lock_guard lock(mu);
    request_stop = std::move(f);
  };
  int code = 0;
  {
    const updater::StopSignals stop(EndAtOnce, false, [&] {
      std::lock_guard lock(mu);
      if (request_stop) request_stop();
    });
    code = unattended::RunUnattended(cl, options);
  }
  plat::RegisterDialogHost(nullptr);
  return code;
}

std::string ProgramVersion() {
  const support::TVersionInfo& version = support::TVersionInfo::Instance();
  try {
    if (version.has_version()) return version.version_text(true);
  } catch (...) {
    // A record whose version fields are no numbers: say so rather than guess.
  }
  return "(no version record)";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program_dir = support::ProgramDir();
  // File names mean what the caller meant: made absolute before the program
  // changes to its own directory.
  const std::vector<std::string> args = updater::WithAbsolutePaths(support::command_line_args(), plat::CurrentDir());
  const updater::CommandLine cl = updater::ParseCommandLine(args);
  // An unattended run stops in order on SIGINT, SIGTERM and SIGHUP: blocked
  // here, before any thread starts, and taken by a thread of their own below.
  const bool unattended = cl.mode == updater::RunMode::Unattended;
  if (unattended) updater::BlockStopSignals();
  // Logging starts while the current directory is still the caller's.
  support::the_logger();
  updater::ResourceLibrary resources(program_dir, support::program_base_name());
  if (cl.mode == updater::RunMode::Help) {
    std::fputs(updater::UsageText("Firmlift").c_str(), stdout);
    support::finalize_logging();
    return updater::kExitOk;
  }
  if (cl.mode == updater::RunMode::Invalid) {
    std::fprintf(stderr, "Firmlift: %s\n", cl.error.c_str());
    support::finalize_logging();
    return updater::kExitBadCommandLine;
  }
  if (cl.mode == updater::RunMode::Version) {
    std::printf("Firmlift %s\n", ProgramVersion().c_str());
    support::finalize_logging();
    return updater::kExitOk;
  }
  support::PinToFirstProcessor(args);
  plat::SetCurrentDir(program_dir);
  if (unattended) {
    const int code = RunUnattended(cl, program_dir);
    support::finalize_logging();
    return code;
  }

  const bool no_display = NoDisplay();
  if (no_display) setenv("QT_QPA_PLATFORM", "offscreen", 1);

  int exit_code = 0;
  {
    FirmliftApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Firmlift"));
    // The wizard's end decides, not the last window (the service window is one too).
    QApplication::setQuitOnLastWindowClosed(false);
    const bool headless = QGuiApplication::platformName() == QStringLiteral("offscreen");
    if (headless && (cl.mode == updater::RunMode::Interactive || cl.mode == updater::RunMode::Package)) {
      std::fprintf(stderr, "Firmlift: no display for the wizard; to update without one, run it unattended:\n\n%s",
                   updater::UsageText("Firmlift").c_str());
      support::finalize_logging();
      return updater::kExitBadCommandLine;
    }
    support::set_message_pump([] { QCoreApplication::processEvents(); });

    wizard::WizardOptions options;
    options.args = args;
    options.program_dir = program_dir;
    options.search.attempts = SearchAttempts();
    options.about_texts = resources.texts();
    // Benchmark seam: tells when the window was painted first.
    if (std::getenv("FIRMLIFT_PAINT_PROBE") != nullptr) {
      options.on_first_paint = [] {
        std::fputs("first paint\n", stderr);
        std::fflush(stderr);
      };
    }
    wizard::TfmFirmlift window(options);
    wizard::GuiDialogHost gui_host(&window);
    updater::ConsoleDialogHost& console_host = updater::ConsoleDialogHost::ForProcess();
    plat::RegisterDialogHost(headless ? static_cast<plat::DialogHost*>(&console_host)
                                      : static_cast<plat::DialogHost*>(&gui_host));
    support::set_main_window_exists(true);
    QObject::connect(&window, &wizard::TfmFirmlift::finished, &app,
                     [](int code) { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    window.show();
    QApplication::exec();
    exit_code = window.exit_code();
    support::set_application_terminating(true);
    support::set_main_window_exists(false);
    plat::RegisterDialogHost(nullptr);
    support::set_message_pump(nullptr);
  }  // the wizard releases the download manager here
  support::finalize_logging();
  return exit_code;
}
