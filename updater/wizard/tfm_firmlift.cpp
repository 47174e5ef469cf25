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

#include <cstdlib>

#include "updater/console/command_line.h"
#include "updater/flash/flash_texts.h"
#include "updater/job/port_record.h"
#include "forms/window/trelm_communicator.h"
#include "platform/dialog.h"
#include "platform/profile.h"
#include "platform/state_layout.h"
#include "support/tools/logger.h"
#include "updater/wizard/elided_text.h"
#include "updater/wizard/flash_runner.h"
#include "updater/wizard/gui_dialog_host.h"
#include "updater/wizard/param_dialog.h"
#include "updater/wizard/readme_dialog.h"

namespace wizard {
namespace texts = flashseq::texts;

namespace {

constexpr const char* kCaption = "Firmlift";

plat::Answer Box(const std::string& text, plat::Buttons buttons, plat::Icon icon) {
  return plat::MessageBox(text, kCaption, buttons, icon);
}

// "42 % of the update, about 3:10 left"
QString OverallText(const job::Overall& o) {
  QString text = QStringLiteral("%1 % of the update").arg(o.percent);
  if (o.eta_s && o.percent < 100)
    text += QStringLiteral(", about %1:%2 left").arg(*o.eta_s / 60).arg(*o.eta_s % 60, 2, 10, QLatin1Char('0'));
  return text;
}

}  // namespace

TfmFirmlift::TfmFirmlift(WizardOptions options, QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      // A person is here to be asked before a package without a signature is used.
      files_(job::ProgramFiles::Read(options_.program_dir, false, package::UnsignedPackages::kAsk)),
      module_ini_(files_.module_ini),
      dup_dir_(files_.package_dir),
      settings_(plat::UserStateRoot() + "wizard.ini"),
      package_(dup_dir_) {
  BuildLayout();
  CheckVerify->setChecked(plat::GetProfileInt(settings_, "Wizard", "Verify", 0) != 0);
  connect(CheckVerify, &QCheckBox::toggled, this,
          [this](bool on) { plat::WriteProfileString(settings_, "Wizard", "Verify", on ? "1" : "0"); });
  param_dialog_ = new TParamDialog(this);
  readme_ = new TReadme(this);
  open_flash_file_ = new QFileDialog(this, QStringLiteral("Open"), QString::fromStdString(dup_dir_),
                                     QStringLiteral("Flash-Files (*.dup)"));
  open_flash_file_->setObjectName(QStringLiteral("OpenFlashFile"));
  open_flash_file_->setOption(QFileDialog::DontUseNativeDialog);
  open_flash_file_->setFileMode(QFileDialog::ExistingFile);
  open_flash_file_->setDefaultSuffix(QStringLiteral("dup"));
  flash_runner_ = new FlashRunner(this);
  connect(flash_runner_, &FlashRunner::stage, this, &TfmFirmlift::OnStage);
  connect(flash_runner_, &FlashRunner::identity, this, &TfmFirmlift::OnIdentity);
  connect(flash_runner_, &FlashRunner::notice, this, &TfmFirmlift::OnNotice);
  connect(flash_runner_, &FlashRunner::searchAttempt, this, &TfmFirmlift::ShowSearchAttempt);
  connect(flash_runner_, &FlashRunner::overall, this, &TfmFirmlift::OnOverall);
  connect(flash_runner_, &FlashRunner::flashEvent, this, &TfmFirmlift::OnFlashEvent);
  connect(flash_runner_, &FlashRunner::jobDone, this, &TfmFirmlift::OnJobDone);
  connect(ButtonWeiter, &QPushButton::clicked, this, &TfmFirmlift::ButtonWeiterClick);
  connect(ButtonCancel, &QPushButton::clicked, this, &TfmFirmlift::ButtonCancelClick);
  connect(ButtonAbout, &QPushButton::clicked, this, &TfmFirmlift::ButtonAboutClick);
}

TfmFirmlift::~TfmFirmlift() {
  // A job still running before its flash ends here; the runner joins it.
  flash_runner_->Stop();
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
  step_ = 0;
  ShowInstructionImages(false);
  ButtonWeiter->setFocus();
  NulltenSchrittZeigen();
  service_window_ = new forms::TTrelmCommunicator(this);
  service_window_->setWindowFlag(Qt::Window);
  service_window_->hide();
  core_ = std::make_unique<flashseq::FlashCore>(options_.program_dir);
  if (!core_->bound()) {
    Box(core_->BindingFailureText(), plat::Buttons::Ok, plat::Icon::Error);
    CloseWizard();
    return;
  }
  if (options_.args.empty()) return;
  switch (ParseCommandLine()) {
    case -1: CloseWizard(); break;
    case 0: NulltenSchrittZeigen(); break;
    default: break;
  }
}

// The window's command line: a package to preselect, or anything else, which
// closes it at once. An unattended command line never reaches the window.
int TfmFirmlift::ParseCommandLine() {
  const updater::CommandLine cl = updater::ParseCommandLine(options_.args);
  if (cl.mode != updater::RunMode::Package) return -1;
  package_from_command_line_ = cl.package;
  return 0;
}

void TfmFirmlift::NulltenSchrittZeigen() {
  Log("TfmFirmlift.NulltenSchrittZeigen");
  Gauge->setValue(0);
  FlashProgress->setValue(0);
  FlashProgress->hide();
  Label_Overall->hide();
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
      StartJob();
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
  package_.SetTrust(files_.trust,
                    {package::kDeviceName, param_dialog_->CheckBox1->isChecked() ? 1 : 0});
  const package::PackageStatus status = package_.Prepare(image_);
  if (status == package::PackageStatus::kRefused || status == package::PackageStatus::kNotUsable) {
    Log("TfmFirmlift.ConfirmPackage refused: " + package_.error());
    Box(package::RefusedText(image_, package_.error(), package_.refusal()), plat::Buttons::Ok, plat::Icon::Error);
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
  for (const std::string& w : package_.verdict().warnings) Log("TfmFirmlift.ConfirmPackage " + w);
  Log("TfmFirmlift.ConfirmPackage " + line);
  readme_->Label_Package->setText(QString::fromStdString(line));
  if (readme_->exec() == QDialog::Accepted &&
      (!package_.verdict().needs_consent ||
       Box(package::kNotSignedQuestion, plat::Buttons::YesNo, plat::Icon::Warning) == plat::Answer::Yes))
    return true;
  package_.Reject();
  image_.clear();
  return false;
}

void TfmFirmlift::StartJob() {
  job::UpdateRequest request;
  request.module_ini = module_ini_;
  request.port = *port_;
  request.hex_path = image_;
  request.shown_name = shown_name_;
  // The device is not in its programming mode yet: normal mode is safe to speak.
  request.identify_before = true;
  request.device_name = package::kDeviceName;
  request.memory_variant = param_dialog_->CheckBox1->isChecked() ? 1 : 0;
  request.identify_after = true;
  // No battery reading: the user is asked (battery_unread below).
  request.battery = flashseq::BatteryReading::kRequired;
  request.port_record = job::PortRecordFile(port_->text());
  notices_.clear();
  version_before_.clear();
  request.search_options = options_.search;
  request.verify = CheckVerify->isChecked();
  // The read password stays out of the process list.
  if (const char* password = std::getenv("FIRMLIFT_PASSWORD")) request.password = password;
  JobQuestions questions;
  // Asked from the job's thread; the dialog host shows them on this one.
  questions.retry_search = [this](const std::string& reason) {
    // A port that cannot be opened says why before the question.
    const std::string question = reason.empty() ? texts::kNotFoundRetry : reason + "\r\n" + texts::kNotFoundRetry;
    if (Box(question, plat::Buttons::OkCancel, plat::Icon::Warning) != plat::Answer::Ok) return false;
    QMetaObject::invokeMethod(this, [this] { DrittenSchrittZeigen(); }, Qt::QueuedConnection);
    return true;
  };
  questions.retry_low_battery = [](int percent) {
    return Box(texts::BatteryLow(percent), plat::Buttons::RetryCancel, plat::Icon::Warning) == plat::Answer::Retry;
  };
  // Switched on, Retry reads it; otherwise only the user's word that it is
  // charged lets the update go on (Yes/No answers No unless Yes is picked).
  questions.battery_unread = [](const std::string& reason) {
    using Answer = job::JobFrontEnd::BatteryAnswer;
    if (Box(texts::BatteryUnreadQuestion(reason), plat::Buttons::RetryCancel, plat::Icon::Warning) ==
        plat::Answer::Retry)
      return Answer::kRetry;
    return Box(texts::kBatteryChargedQuestion, plat::Buttons::YesNo, plat::Icon::Question) == plat::Answer::Yes
               ? Answer::kCharged
               : Answer::kNo;
  };
  // Yes/No answers No unless the user picks Yes.
  questions.allow_version_change = [](const std::string& reason) {
    return Box(reason + "\r\nFlash it anyway?", plat::Buttons::YesNo, plat::Icon::Question) == plat::Answer::Yes;
  };
  questions.show_failure = [this](const std::string& text) {
    failure_shown_ = true;
    Box(text, plat::Buttons::Ok, plat::Icon::Error);
  };
  // The job reads the box once; a change during it would change nothing.
  CheckVerify->setEnabled(false);
  job_running_ = true;
  failure_shown_ = false;
  flash_runner_->Start(*core_, std::move(request), std::move(questions));
}

void TfmFirmlift::OnStage(job::Stage stage) {
  switch (stage) {
    case job::Stage::IdentityBefore:
      Log("TfmFirmlift.IdentifyBefore");
      AddMemo(texts::kIdentityReading, false);
      break;
    case job::Stage::CheckImage: Log("TfmFirmlift.ZweitenSchrittZeigen"); break;
    case job::Stage::Search: ZweitenSchrittZeigen(); break;
    case job::Stage::Flash:
      Log("TfmFirmlift.ThreadBeendet");
      Log("TfmFirmlift.ThreadBeendet [Kervo gefunden -> FLASHEN]");
      flashing_ = true;
      Label_Found->setText(QString::fromLatin1(texts::kFoundLabel));
      ViertenSchrittZeigen();
      break;
    case job::Stage::IdentityAfter:
      AdvanceGauge();
      // The exit command restarted the device; the flash counts as done
      // whether or not it answers in time.
      AddMemo(texts::kWaitingForRestart, false);
      break;
    default: break;
  }
}

void TfmFirmlift::OnIdentity(bool before, const forms::t_identity_result& read) {
  const std::string line = read.read() ? forms::IdentityLine(read.identity) : std::string();
  Log("TfmFirmlift.OnIdentityRead " + (read.read() ? line : read.detail));
  if (!before) {
    // The final step: who restarted, and the change of firmware.
    if (!read.read()) return;
    AddMemo(texts::IdentityAfter(line), false);
    AddMemo(texts::VersionChangeLine(version_before_, read.identity.version), true);
    return;
  }
  if (!read.read()) {
    identity_line_ = texts::kIdentityNotRead;
    return;
  }
  version_before_ = read.identity.version;
  identity_line_ = texts::IdentityBefore(line);
  AddMemo(identity_line_, true);
}

void TfmFirmlift::OnNotice(const std::string& text) {
  Log("TfmFirmlift.OnNotice " + text);
  notices_.push_back(text);
  AddMemo(text, true);
}

// The programming-mode instructions, then the search (step 3).
void TfmFirmlift::ZweitenSchrittZeigen() {
  SetStepLabel(3);
  ShowInstructionImages(true);
  ClearMemo();
  AddMemo(texts::kProgrammingModeTitle, true);
  for (const std::string& line : texts::ProgrammingModeSteps()) AddMemo(line, false);
  if (!identity_line_.empty()) {
    AddMemo("", false);
    AddMemo(identity_line_, true);
  }
  for (const std::string& notice : notices_) AddMemo(notice, true);
  step_ = 2;
  ButtonWeiterClick();
}

void TfmFirmlift::DrittenSchrittZeigen() {
  Log("TfmFirmlift.DrittenSchrittZeigen");
  SetStepLabel(3);
  ButtonWeiter->setEnabled(false);
  AddMemo(texts::kSearching, false);
}

void TfmFirmlift::ShowSearchAttempt(int number, int attempts, int seconds_left) {
  char text[96];
  std::snprintf(text, sizeof text, "attempt %d of %d, at most %d:%02d left", number, attempts, seconds_left / 60,
                seconds_left % 60);
  Label_Found->setText(QString::fromLatin1(text));
}

void TfmFirmlift::ViertenSchrittZeigen() {
  Log("TfmFirmlift.ViertenSchrittZeigen");
  SetStepLabel(4);
  AdvanceGauge();
  ClearMemo();
  AddMemo(texts::kNowFlashing, true);
  FlashProgress->setValue(0);
  FlashProgress->show();
  Label_Overall->show();
  Label_KeepConnected->show();
  ButtonCancel->setEnabled(false);
  ButtonAbout->setEnabled(false);
}

void TfmFirmlift::OnOverall(const job::Overall& overall) { Label_Overall->setText(OverallText(overall)); }

void TfmFirmlift::OnFlashEvent(const flashseq::FlashEvent& event) {
  if (const auto* started = std::get_if<flashseq::StepStarted>(&event)) {
    for (const std::string& line : started->memo_lines) AddMemo(line, false);
  } else if (const auto* log = std::get_if<flashseq::LogEntry>(&event)) {
    support::Tlogger& logger = support::the_logger();
    logger.log_info(log->context.empty() ? logger.context_text() : log->context, log->message);
  } else if (const auto* progress = std::get_if<flashseq::StepProgress>(&event)) {
    FlashProgress->setValue(progress->percent);
  }
}

void TfmFirmlift::OnJobDone(const job::JobResult& result) {
  job_running_ = false;
  flashing_ = false;
  Log(std::string("TfmFirmlift.OnJobDone ") + job::JobEndName(result.end) +
      (result.reason.empty() ? "" : ": " + result.reason));
  switch (result.end) {
    case job::JobEnd::kOk:
      exit_code_ = updater::kExitOk;
      Box(texts::SuccessWithVersion(version_before_,
                                    result.after && result.after->read() ? result.after->identity.version : ""),
          plat::Buttons::Ok, plat::Icon::Information);
      break;
    case job::JobEnd::kNotConfirmed:
      // Written, as a flash goes; but the Kervo was not seen running it: the
      // box says so and what to check, never the success text.
      exit_code_ = updater::kExitOk;
      Box(result.reason, plat::Buttons::Ok, plat::Icon::Warning);
      break;
    case job::JobEnd::kStopped:
      // Cancel during the search; before it nothing was searched for.
      if (result.stage == job::Stage::Search) {
        Log("TfmFirmlift.ThreadBeendet [ABGEBROCHEN]");
        exit_code_ = updater::kExitSearchCancelled;
      }
      break;
    // The check refused the image (its box has been shown); the device
    // was not touched: the user may choose another package.
    case job::JobEnd::kImageRefused: ImageRefusedBeforeFlash(); return;
    // The user declined to go on: nothing was written.
    case job::JobEnd::kNotFound:
    case job::JobEnd::kPortFailed:
    case job::JobEnd::kBatteryLow: break;
    default:
      // The user did not confirm a battery that could not be read: nothing
      // was written, and the question said why.
      if (result.refusal == flashseq::Refusal::kBatteryNotRead) break;
      exit_code_ = updater::kExitStepFailed;
      // One box per failure: the general one only when no step said why.
      if (!failure_shown_)
        Box(result.reason.empty() ? texts::kFailedRunAgain : result.reason + "\r\n" + texts::kFailedRunAgain,
            plat::Buttons::Ok, plat::Icon::Error);
      break;
  }
  CloseWizard();
}

void TfmFirmlift::ButtonCancelClick() {
  Log("TfmFirmlift.ButtonCancelClick");
  // A running job ends before its flash; the window closes at its end.
  if (job_running_) {
    flash_runner_->Stop();
    return;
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
  // A job before its flash is stopped; the window closes at its end.
  if (job_running_) {
    closing_ = false;
    flash_runner_->Stop();
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
  emit finished(exit_code_);
}

void TfmFirmlift::FormClose() { package_.DeleteFiles(); }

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
}

void TfmFirmlift::AdvanceGauge(int by) { Gauge->setValue(std::min(Gauge->maximum(), Gauge->value() + by)); }

}  // namespace wizard
