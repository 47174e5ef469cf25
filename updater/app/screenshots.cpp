// firmlift-screenshots DIR: renders every wizard step and dialog on the
// offscreen platform into DIR as PNG files (scripts/screenshots.sh).
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QFileDialog>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>

#include "updater/flash/flash_texts.h"
#include "updater/package/firmware_package.h"
#include "platform/library.h"
#include "platform/serial_errors.h"
#include "updater/wizard/about_box.h"
#include "updater/wizard/folder_opener.h"
#include "updater/wizard/wizard_texts.h"
#include "updater/wizard/gui_dialog_host.h"
#include "updater/wizard/param_dialog.h"
#include "updater/wizard/readme_dialog.h"
#include "updater/wizard/tfm_firmlift.h"

namespace {

// Shows the widget, grabs it into dir/name as an image and hides it again, so that it does not
// stay open behind the next picture. The result is false when the image could not be written; the
// line on standard output tells either way.
bool Save(QWidget* w, const QString& dir, const char* name) {
  w->show();
  // main never enters an event loop, so the events that showing the widget posts are delivered
  // here. Several rounds are run because handling one event can post further ones, such as a
  // repaint after a layout.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  const QString path = dir + QLatin1Char('/') + QLatin1String(name);
  const bool ok = w->grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.toLocal8Bit().constData());
  w->hide();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: firmlift-screenshots DIR\n");
    return 1;
  }
  // Has to come before the QApplication is constructed, because Qt chooses its platform plugin
  // there. It also replaces a value the caller's environment may hold.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Firmlift"));
  const QString out = QString::fromLocal8Bit(argv[1]);
  // Creates missing parent folders as well. If the folder cannot be made, the saves below fail and
  // turn the exit code to 1.
  QDir().mkpath(out);
  // The sample package of the program directory beside this tool's build.
  const std::string program = std::string(FIRMLIFT_PROGRAM_DIR) + "/";
  // Becomes false at the first picture that fails and stays so. Save stands to the left of && in
  // each update, so the later pictures are still attempted after a failure.
  bool ok = true;

  wizard::WizardOptions options;
  options.program_dir = program;
  wizard::TfmFirmlift window(options);
  const char* steps[] = {"wizard-step1.png", "wizard-step2.png", "wizard-step3.png", "wizard-step4.png"};
  // Steps count from 1 and the array from 0: step 3 is saved under steps[2], wizard-step3.png.
  for (int step = 1; step <= 4; ++step) {
    window.PresentStep(step);
    ok = Save(&window, out, steps[step - 1]) && ok;
  }

  wizard::TParamDialog* ports = window.param_dialog();
  // As a first run shows it: nothing chosen, the hint in the field.
  ports->ComboBox1->setCurrentIndex(-1);
  ports->ComboBox1->clearEditText();
  ok = Save(ports, out, "port-dialog.png") && ok;

  QFileDialog* files = window.OpenFlashFile();
  files->setDirectory(QString::fromStdString(program + "sample"));
  files->resize(640, 400);
  ok = Save(files, out, "package-dialog.png") && ok;

  wizard::TReadme* readme = window.readme();
  QFile text(QString::fromStdString(program + "sample/readme.txt"));
  // A text that cannot be opened is no failure: the memo keeps what it held and the picture is
  // taken all the same.
  if (text.open(QIODevice::ReadOnly)) readme->Memo->setPlainText(QString::fromUtf8(text.readAll()));
  // The check runs on the sample package itself, so the label shows the verdict it gets at that
  // moment and not a fixed text.
  const package::PackageVerdict sample = package::CheckPackage(
      program + "sample/Kervo_Sample.dup", package::MachineTrust(program, false, package::UnsignedPackages::kAsk), package::Expectation{});
  readme->Label_Package->setText(QString::fromStdString(package::PackageLine(sample)));
  ok = Save(readme, out, "readme.png") && ok;

  // Declared after the window and therefore destroyed before it, so the window is still there when
  // the dialog is deleted.
  std::unique_ptr<QDialog> about = wizard::CreateAboutBox(&window);
  ok = Save(about.get(), out, "about.png") && ok;

  namespace texts = flashseq::texts;
  // One row per message box: the picture's file name and the three values MakeMessageBox needs.
  struct Box {
    const char* name;
    std::string text;
    plat::Buttons buttons;
    plat::Icon icon;
  };
  // A fixed example path, so the picture does not vary with the user who runs the tool.
  const std::string shown_log = "/home/user/.local/state/Plant Watch/Firmlift/1.0.0/log";
  // The wording comes from shared functions and constants, so a change there reaches the pictures
  // at the next run. Only the arguments are examples, such as 18 for BatteryLow. A new box needs
  // just a new row with a file name of its own, since an equal name would overwrite the earlier
  // picture.
  const Box boxes[] = {
      {"box-image-refused.png",
       texts::ImageRefused(ReturnCode::kChecksumError,
                           "The firmware file Kervo_2_14.dup is damaged: a record's checksum is wrong."),
       plat::Buttons::Ok, plat::Icon::Error},
      {"box-update-must-finish.png", wizard::window_texts::kUpdateMustFinish, plat::Buttons::Ok, plat::Icon::Warning},
      {"box-port-missing.png", plat::OpenFailure(ENOENT, "COM3", "/dev/ttyUSB0").message, plat::Buttons::Ok,
       plat::Icon::Error},
      {"box-log-folder.png",
       wizard::FolderNotOpenedText(QString::fromStdString(shown_log),
                                   QStringLiteral("xdg-open found no program to show it (exit code 3)"))
           .toStdString(),
       plat::Buttons::Ok, plat::Icon::Information},
      {"box-retry-package.png", package::kTryAgainText, plat::Buttons::RetryCancel, plat::Icon::Error},
      {"box-not-signed.png", package::kNotSignedQuestion, plat::Buttons::YesNo, plat::Icon::Warning},
      {"box-package-refused.png",
       package::RefusedText("Kervo_2_14.dup", "the image Kervo_2_14_1MB.hex does not match its SHA-256 in the "
                                               "manifest: it was altered or damaged.",
                            package::Refusal::kDamaged),
       plat::Buttons::Ok, plat::Icon::Error},
      {"box-not-found.png", texts::kNotFoundRetry, plat::Buttons::OkCancel, plat::Icon::Warning},
      {"box-step-failed.png", texts::StepFailure(flashseq::FlashStep::EraseChip, ReturnCode::kTimeOut),
       plat::Buttons::Ok, plat::Icon::Error},
      {"box-success.png", texts::SuccessWithVersion("0.9.0", "1.0.0"), plat::Buttons::Ok, plat::Icon::Information},
      {"box-battery-low.png", texts::BatteryLow(18), plat::Buttons::RetryCancel, plat::Icon::Warning},
  };
  // The boxes are never run modally: Save shows and hides them, so nothing waits for an answer.
  // Each is deleted at the end of its round.
  for (const Box& b : boxes) {
    std::unique_ptr<QMessageBox> box = wizard::MakeMessageBox(b.text, "Firmlift", b.buttons, b.icon, &window);
    ok = Save(box.get(), out, b.name) && ok;
  }
  return ok ? 0 : 1;
}
