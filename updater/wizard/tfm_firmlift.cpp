#include "updater/wizard/tfm_firmlift.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include "updater/console/command_line.h"
#include "updater/flash/flash_texts.h"
#include "forms/window/trelm_communicator.h"
#include "platform/dialog.h"
#include "platform/state_layout.h"
#include "support/tools/logger.h"
#include "updater/wizard/flash_runner.h"
#include "updater/wizard/elided_text.h"
#include "updater/wizard/gui_dialog_host.h"
#include "updater/wizard/identity_reader.h"
#include "updater/wizard/param_dialog.h"
#include "updater/wizard/readme_dialog.h"

namespace wizard {
namespace texts = flashseq::texts;

namespace {

constexpr const char* kCaption = "Firmlift";

plat::Answer Box(const std::string& text, plat::Buttons buttons, plat::Icon icon) {
  return plat::MessageBox(text, kCaption, buttons, icon);
}

}  // namespace

TfmFirmlift::TfmFirmlift(WizardOptions options, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      module_ini_(flashseq::ModuleIniPath(options_.program_dir)),
      dup_dir_(plat::PackageDir(options_.program_dir)),
      package_(dup_dir_) {
  BuildLayout();
  param_dialog_ = new TParamDialog(this);
  readme_ = new TReadme(this);
  open_flash_file_ = new QFileDialog(this, QStringLiteral("Open"), QString::fromStdString(dup_dir_),
                                     QStringLiteral("Flash-Files (*.dup)"));
  open_flash_file_->setObjectName(QStringLiteral("OpenFlashFile"));
  open_flash_file_->setOption(QFileDialog::DontUseNativeDialog);
  open_flash_file_->setFileMode(QFileDialog::ExistingFile);
  open_flash_file_->setDefaultSuffix(QStringLiteral("dup"));
  flash_runner_ = new FlashRunner(this);
  connect(flash_runner_, &FlashRunner::flashEvent, this, &TfmFirmlift::OnFlashEvent);
  connect(flash_runner_, &FlashRunner::flashDone, this, &TfmFirmlift::OnFlashDone);
  connect(flash_runner_, &FlashRunner::imageChecked, this, &TfmFirmlift::OnImageChecked);
  identity_reader_ = new IdentityReader(this);
  connect(identity_reader_, &IdentityReader::identityRead, this, &TfmFirmlift::OnIdentityRead);
  connect(ButtonWeiter, &QPushButton::clicked, this, &TfmFirmlift::ButtonWeiterClick);
  connect(ButtonCancel, &QPushButton::clicked, this, &TfmFirmlift::ButtonCancelClick);
  connect(ButtonAbout, &QPushButton::clicked, this, &TfmFirmlift::ButtonAboutClick);
}

TfmFirmlift::~TfmFirmlift() {
  // A search still running ends here; its thread is released first.
  delete search_.data();
}

void TfmFirmlift::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_once_) return;
  shown_once_ = true;
  // The first show handler runs once the window is on the screen.
  QTimer::singleShot(0, this, &TfmFirmlift::FormShow);
}

void TfmFirmlift::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (painted_once_) return;
  painted_once_ = true;
  if (options_.on_first_paint) options_.on_first_paint();
}

void TfmFirmlift::Log(const std::string& text) {
  support::Tlogger& logger = support::the_logger();
  logger.log_info(logger.context_text(), text);
}

void TfmFirmlift::FormShow() {
  Log("TfmFirmlift.FormShow");
  package_from_command_line_.clear();
  unattended_ = false;
  step_ = 0;
  ShowInstructionImages(false);
  search_.clear();
  ButtonWeiter->setFocus();
  NulltenSchrittZeigen();
  service_window_ = new forms::TTrelmCommunicator(this);
  service_window_->setWindowFlag(Qt::Window);
  service_window_->hide();
  core_ = std::make_unique<flashseq::FlashCore>(options_.program_dir);
  if (!core_->bound()) {
    Box(core_->BindingFailureText(), plat::Buttons::Ok, plat::Icon::Error);
    // A malformed command line still ends with its own code.
    if (!options_.args.empty() && ParseCommandLine() == 2) exit_code_ = updater::kExitStepFailed;
    CloseWizard();
    return;
  }
  if (options_.args.empty()) return;
  switch (ParseCommandLine()) {
    case -1: CloseWizard(); break;
    case 0: NulltenSchrittZeigen(); break;
    case 2:
      AdvanceGauge(2);
      ZweitenSchrittZeigen();
      break;
    default: break;
  }
}

int TfmFirmlift::ParseCommandLine() {
  const updater::CommandLine cl = updater::ParseCommandLine(options_.args);
  switch (cl.mode) {
    case updater::RunMode::Package:
      package_from_command_line_ = cl.package;
      return 0;
    case updater::RunMode::Unattended: {
      unattended_ = true;
      port_ = cl.port;
      param_dialog_->SetSinglePort(*port_);
      param_dialog_->CheckBox1->setChecked(cl.one_mb);
      image_ = cl.image;
      if (!UnattendedImage(cl)) {
        exit_code_ = updater::kExitBadCommandLine;
        return -1;
      }
      open_flash_file_->selectFile(QString::fromStdString(image_));
      SetElidedText(Label_comport, QString::fromStdString(port_->text()));
      return 2;
    }
    case updater::RunMode::Invalid:
      std::fprintf(stderr, "Firmlift: %s\n", cl.error.c_str());
      exit_code_ = updater::kExitBadCommandLine;
      return -1;
    default: return -1;
  }
}

bool TfmFirmlift::UnattendedImage(const updater::CommandLine& cl) {
  const package::TrustSettings trust = package::MachineTrust(options_.program_dir, cl.require_signed);
  if (!cl.image_is_package) {
    const std::string refusal = package::UnsignedImageRefusal(trust);
    if (!refusal.empty()) Box(package::RefusedText(image_, refusal), plat::Buttons::Ok, plat::Icon::Error);
    return refusal.empty();
  }
  package_.SetTrust(trust, {package::kDeviceName, cl.one_mb ? 1 : 0});
  const package::PackageStatus status = package_.Prepare(image_);
  if (status != package::PackageStatus::kReady) {
    Log("TfmFirmlift.UnattendedImage " + package_.error());
    const std::string reason = package_.error().empty() ? "it is no archive of an image and a readme." : package_.error();
    Box(package::RefusedText(image_, reason), plat::Buttons::Ok, plat::Icon::Error);
    return false;
  }
  // Messages name the package, not the folder it was unpacked into.
  shown_name_ = QFileInfo(QString::fromStdString(image_)).fileName().toStdString();
  image_ = package_.image();
  const std::string line = package::PackageLine(package_.verdict());
  Log("TfmFirmlift.UnattendedImage " + line);
  if (options_.report_to_stdout) stdout_report_.MemoLine(line);
  return true;
}

void TfmFirmlift::NulltenSchrittZeigen() {
  Log("TfmFirmlift.NulltenSchrittZeigen");
  Gauge->setValue(0);
  FlashProgress->setValue(0);
  FlashProgress->hide();
  Label_KeepConnected->hide();
  ButtonAbout->setEnabled(true);
  ButtonCancel->setEnabled(true);
  ButtonWeiter->setEnabled(true);
  ButtonWeiter->setFocus();
  step_ = 0;
  SetStepLabel(1);
  ShowInstructionImages(false);
  ClearMemo();
  AddMemo(texts::kIntroBold, true);
  AddMemo("", true);
  AddMemo(texts::kBatteryFull, true);
  AddMemo(texts::kDisconnectBattery, true);
  AddMemo(texts::kConnectKervo, true);
  AddMemo("", false);
  AddMemo(texts::kClickNext, false);
}

void TfmFirmlift::ButtonWeiterClick() {
  Log("TfmFirmlift.ButtonWeiterClick");
  switch (step_) {
    case 0: {
      step_ = 1;
      AdvanceGauge();
      if (param_dialog_->exec() != QDialog::Accepted || !(port_ = param_dialog_->SelectedPort())) {
        CloseWizard();
        return;
      }
      ClearMemo();
      AddMemo(texts::kIntroBold, true);
      AddMemo("", false);
      AddMemo(texts::kSelectFirmware, false);
      AddMemo("", false);
      ButtonWeiterClick();
      return;
    }
    case 1: {
      SetElidedText(Label_comport, QString::fromStdString(port_->text()));
      AdvanceGauge();
      SetStepLabel(2);
      bool chosen = false;
      if (!package_from_command_line_.empty()) {
        image_ = package_from_command_line_;
        open_flash_file_->selectFile(QString::fromStdString(image_));
        chosen = true;
      }
      for (;;) {
        if (!chosen) chosen = ChoosePackage();
        if (chosen) chosen = ConfirmPackage();
        if (chosen) break;
        if (Box(package::kTryAgainText, plat::Buttons::RetryCancel, plat::Icon::Error) != plat::Answer::Retry) break;
      }
      if (!chosen) {
        CloseWizard();
        return;
      }
      ButtonWeiter->setEnabled(false);
      step_ = 2;
      AdvanceGauge();
      IdentifyBefore();
      return;
    }
    case 2: {
      QString name = QFileInfo(QString::fromStdString(image_)).fileName();
      const qsizetype cut = name.indexOf(QStringLiteral("_1MB"));
      if (cut >= 0) name.truncate(cut);
      SetElidedText(Label_File, name);
      step_ = 3;
      AdvanceGauge();
      DrittenSchrittZeigen();
      return;
    }
    default: return;
  }
}

bool TfmFirmlift::ChoosePackage() {
  PrepareFileDialog();
  if (open_flash_file_->exec() != QDialog::Accepted || open_flash_file_->selectedFiles().isEmpty()) return false;
  image_ = open_flash_file_->selectedFiles().front().toStdString();
  return true;
}

bool TfmFirmlift::ConfirmPackage() {
  last_package_ = image_;
  package_.SetTrust(package::MachineTrust(options_.program_dir, false),
                    {package::kDeviceName, param_dialog_->CheckBox1->isChecked() ? 1 : 0});
  const package::PackageStatus status = package_.Prepare(image_);
  if (status == package::PackageStatus::kRefused || status == package::PackageStatus::kNotUsable) {
    Log("TfmFirmlift.ConfirmPackage refused: " + package_.error());
    Box(package::RefusedText(image_, package_.error()), plat::Buttons::Ok, plat::Icon::Error);
    return false;
  }
  if (status != package::PackageStatus::kReady) {
    Log("TfmFirmlift.ConfirmPackage " + package_.error());
    Box(package::CouldNotOpenText(image_, package_.error()), plat::Buttons::Ok, plat::Icon::Error);
    return false;
  }
  // Messages name the package, not the folder it was unpacked into.
  shown_name_ = QFileInfo(QString::fromStdString(image_)).fileName().toStdString();
  image_ = package_.image();
  readme_->Memo->setPlainText(QString::fromStdString(package_.Readme()));
  const std::string line = package::PackageLine(package_.verdict());
  Log("TfmFirmlift.ConfirmPackage " + line);
  readme_->Label_Package->setText(QString::fromStdString(line));
  if (readme_->exec() == QDialog::Accepted &&
      (package_.verdict().is_signed ||
       Box(package::kNotSignedQuestion, plat::Buttons::YesNo, plat::Icon::Warning) == plat::Answer::Yes))
    return true;
  package_.Reject();
  image_.clear();
  return false;
}

void TfmFirmlift::ZweitenSchrittZeigen() {
  Log("TfmFirmlift.ZweitenSchrittZeigen");
  // An image that cannot be flashed is refused before anybody puts the device
  // into its programming mode; the device stays as it is. The check waits for
  // the library, so it runs on the worker; a box the reader shows meanwhile
  // is answered here.
  ButtonWeiter->setEnabled(false);
  checking_ = true;
  flash_runner_->StartCheck(*core_, module_ini_, image_, shown_name_);
}

void TfmFirmlift::OnImageChecked(const flashseq::PreflightResult& check) {
  checking_ = false;
  if (closing_) return;
  Log(std::string("  CheckImage: ") + (check.ok ? "OK" : check.reason));
  if (!check.ok) {
    Box(texts::ImageRefused(check.code, check.reason), plat::Buttons::Ok, plat::Icon::Error);
    ImageRefusedBeforeFlash();
    return;
  }
  SetStepLabel(3);
  ShowInstructionImages(true);
  ClearMemo();
  AddMemo(texts::kProgrammingModeTitle, true);
  for (const std::string& line : texts::ProgrammingModeSteps()) AddMemo(line, false);
  if (!identity_line_.empty()) {
    AddMemo("", false);
    AddMemo(identity_line_, true);
  }
  step_ = 2;
  ButtonWeiterClick();
}

void TfmFirmlift::DrittenSchrittZeigen() {
  Log("TfmFirmlift.DrittenSchrittZeigen");
  SetStepLabel(3);
  ButtonWeiter->setEnabled(false);
  AddMemo(texts::kSearching, false);
  ForgetSearch();
  search_ = new DeviceSearch(*port_, options_.search, this);
  connect(search_, &DeviceSearch::ended, this, &TfmFirmlift::ThreadBeendet);
  connect(search_, &DeviceSearch::attempt, this, &TfmFirmlift::ShowSearchAttempt);
  search_->Start();
}

void TfmFirmlift::ForgetSearch() {
  // Deleted later: the search thread may still be returning from its handler.
  if (search_) search_->deleteLater();
  search_.clear();
}

void TfmFirmlift::ThreadBeendet(const SearchEnd& end) {
  Log("TfmFirmlift.ThreadBeendet");
  if (end.aborted) {
    Log("TfmFirmlift.ThreadBeendet [ABGEBROCHEN]");
    ForgetSearch();
    exit_code_ = updater::kExitSearchCancelled;
    return;
  }
  if (end.found) {
    Log("TfmFirmlift.ThreadBeendet [Kervo gefunden -> FLASHEN]");
    ForgetSearch();
    // Found just as the window closed: nothing starts without a window.
    if (closing_) return;
    Label_Found->setText(QString::fromLatin1(texts::kFoundLabel));
    ViertenSchrittZeigen();
    RunFlashSequence();
    return;
  }
  // A port that cannot be opened says why before the question.
  const std::string question = end.failure.empty() ? texts::kNotFoundRetry : end.failure + "\r\n" + texts::kNotFoundRetry;
  if (Box(question, plat::Buttons::OkCancel, plat::Icon::Warning) == plat::Answer::Ok) {
    ForgetSearch();
    DrittenSchrittZeigen();
    return;
  }
  ForgetSearch();
  // An unattended run that flashed nothing must not look like success.
  if (unattended_) exit_code_ = updater::kExitNotFound;
  CloseWizard();
}

void TfmFirmlift::ShowSearchAttempt(int number, int attempts, int seconds_left) {
  char text[96];
  std::snprintf(text, sizeof text, "attempt %d of %d, at most %d:%02d left", number, attempts, seconds_left / 60,
                seconds_left % 60);
  Label_Found->setText(QString::fromLatin1(text));
  // The unattended run's log gets a line now and then, not one per attempt.
  if (unattended_ && options_.report_to_stdout && (number == 1 || number % 25 == 0)) stdout_report_.MemoLine(text);
}

void TfmFirmlift::ViertenSchrittZeigen() {
  Log("TfmFirmlift.ViertenSchrittZeigen");
  SetStepLabel(4);
  AdvanceGauge();
  ClearMemo();
  AddMemo(texts::kNowFlashing, true);
  FlashProgress->setValue(0);
  FlashProgress->show();
  Label_KeepConnected->show();
  ButtonCancel->setEnabled(false);
  ButtonAbout->setEnabled(false);
}

void TfmFirmlift::RunFlashSequence() {
  flashseq::FlashJob job;
  job.module_ini = module_ini_;
  job.port = port_;
  job.hex_path = image_;
  job.shown_name = shown_name_;
  flashing_ = true;
  failure_shown_ = false;
  flash_runner_->Start(*core_, job);
}

void TfmFirmlift::OnFlashEvent(const flashseq::FlashEvent& event) {
  if (const auto* started = std::get_if<flashseq::StepStarted>(&event)) {
    for (const std::string& line : started->memo_lines) AddMemo(line, false);
  } else if (const auto* log = std::get_if<flashseq::LogEntry>(&event)) {
    support::Tlogger& logger = support::the_logger();
    logger.log_info(log->context.empty() ? logger.context_text() : log->context, log->message);
  } else if (const auto* progress = std::get_if<flashseq::StepProgress>(&event)) {
    SetProgress(progress->percent);
  } else if (const auto* failed = std::get_if<flashseq::StepFailed>(&event)) {
    // The sequence's end arrives while this box is up (its modal loop
    // delivers it); it waits until the user has read the box.
    step_box_open_ = true;
    Box(failed->message, plat::Buttons::Ok, plat::Icon::Error);
    step_box_open_ = false;
    failure_shown_ = true;
    if (pending_done_) {
      const flashseq::FlashOutcome outcome = *pending_done_;
      pending_done_.reset();
      OnFlashDone(outcome);
    }
  }
}

void TfmFirmlift::IdentifyBefore() {
  Log("TfmFirmlift.IdentifyBefore");
  // The device is not in its programming mode yet: normal mode is safe to speak.
  AddMemo(texts::kIdentityReading, false);
  identity_stage_ = IdentityStage::kBefore;
  identity_reader_->Start(*port_, 0);
}

void TfmFirmlift::OnIdentityRead(const forms::t_identity_result& result) {
  const IdentityStage stage = identity_stage_;
  identity_stage_ = IdentityStage::kNone;
  const std::string line = result.read() ? forms::IdentityLine(result.identity) : std::string();
  Log("TfmFirmlift.OnIdentityRead " + (result.read() ? line : result.detail));
  if (stage == IdentityStage::kBefore) {
    if (closing_) return;
    if (!result.read()) {
      identity_line_ = texts::kIdentityNotRead;
      ZweitenSchrittZeigen();
      return;
    }
    identity_line_ = texts::IdentityBefore(line);
    AddMemo(identity_line_, true);
    if (forms::BatteryTooLow(result.identity)) {
      if (Box(texts::BatteryLow(result.identity.battery_percent), plat::Buttons::RetryCancel, plat::Icon::Warning) ==
          plat::Answer::Retry) {
        IdentifyBefore();
      } else {
        CloseWizard();
      }
      return;
    }
    ZweitenSchrittZeigen();
    return;
  }
  if (stage != IdentityStage::kAfter) return;
  flashing_ = false;
  if (unattended_) {
    AddMemo(result.read() ? texts::IdentityAfter(line) : texts::kIdentityAfterNotRead, false);
  } else {
    Box(texts::SuccessWithVersion(result.read() ? result.identity.version : ""), plat::Buttons::Ok,
        plat::Icon::Information);
  }
  CloseWizard();
}

void TfmFirmlift::OnFlashDone(const flashseq::FlashOutcome& outcome) {
  if (step_box_open_) {
    pending_done_ = outcome;
    return;
  }
  if (outcome.ok) {
    exit_code_ = updater::kExitOk;
    if (!unattended_) AdvanceGauge();
    // The exit command restarted the device; the flash counts as done whether
    // or not it answers in time.
    AddMemo(texts::kWaitingForRestart, false);
    identity_stage_ = IdentityStage::kAfter;
    identity_reader_->Start(*port_, forms::kRestartWaitMs);
    return;
  }
  flashing_ = false;
  exit_code_ = updater::kExitStepFailed;
  // One box per failure: the general one only when no step said why.
  if (!unattended_ && !failure_shown_) Box(texts::kFailedRunAgain, plat::Buttons::Ok, plat::Icon::Error);
  CloseWizard();
}

void TfmFirmlift::RequestStop() {
  Log("TfmFirmlift.RequestStop");
  if (flashing_) {
    AddMemo(texts::kStopAfterUpdate, false);
    return;
  }
  if (closing_) return;
  AddMemo(texts::kStopBeforeFlash, false);
  exit_code_ = updater::kExitSearchCancelled;
  ButtonCancelClick();
}

void TfmFirmlift::ButtonCancelClick() {
  Log("TfmFirmlift.ButtonCancelClick");
  if (checking_) flash_runner_->Stop();
  if (search_) {
    // The search ends at its next check; its handler sets the exit code.
    QEventLoop wait;
    connect(search_, &DeviceSearch::ended, &wait, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer::singleShot(1000, &wait, &QEventLoop::quit);
    search_->RequestTerminate();
    wait.exec();
  }
  CloseWizard();
}

void TfmFirmlift::CloseWizard() {
  if (closing_) return;
  // Outside the handler that asked, so the caller finishes first.
  closing_ = true;
  QTimer::singleShot(0, this, &QWidget::close);
}

void TfmFirmlift::closeEvent(QCloseEvent* event) {
  // The flash runs to its end: a half-written device is worse than a wait.
  if (flashing_) {
    closing_ = false;
    event->ignore();
    SayUpdateMustFinish();
    return;
  }
  FormClose();
  event->accept();
  emit finished(exit_code_);
}

void TfmFirmlift::FormClose() {
  if (checking_) flash_runner_->Stop();
  package_.DeleteFiles();
  if (search_) search_->RequestTerminate();
}

void TfmFirmlift::ClearMemo() {
  Memo->clear();
  memo_lines_ = 0;
}

void TfmFirmlift::AddMemo(const std::string& text, bool bold) {
  QTextCursor cursor(Memo->document());
  cursor.movePosition(QTextCursor::End);
  if (memo_lines_++ > 0) cursor.insertBlock();
  QTextCharFormat format;
  format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
  cursor.setCharFormat(format);
  cursor.insertText(FromCp1252(text));
  Memo->setTextCursor(cursor);
  Memo->ensureCursorVisible();
  if (unattended_ && options_.report_to_stdout) stdout_report_.MemoLine(text);
}

void TfmFirmlift::SetProgress(int percent) {
  FlashProgress->setValue(percent);
  if (unattended_ && options_.report_to_stdout) stdout_report_.Progress(percent);
}

void TfmFirmlift::AdvanceGauge(int by) { Gauge->setValue(std::min(Gauge->maximum(), Gauge->value() + by)); }

}  // namespace wizard
