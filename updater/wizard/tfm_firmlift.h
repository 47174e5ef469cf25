#pragma once
// TfmFirmlift: the four-step update wizard (port, package, programming mode
// and search, flashing). One-shot: after a flash attempt the window closes
// and the program ends with the exit code.
//
// Once the package is confirmed the update job runs on a thread of its own
// (who the device is, the image check, the search, the flash, the verify when
// ticked, who it is after); its events arrive here as queued signals, so the
// window stays responsive during every step. Boxes go through
// plat::MessageBox to the registered host.
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "updater/console/resource_library.h"
#include "updater/flash/flash_sequence.h"
#include "updater/job/program_files.h"
#include "updater/job/update_job.h"
#include "updater/package/firmware_package.h"
#include "updater/search/kervo_suche_thread.h"
#include "forms/protocol/device_identity.h"
#include "platform/port_name.h"

class QCheckBox;
class QDialog;
class QFileDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

namespace wizard {

class FlashRunner;
class TParamDialog;
class TReadme;

struct WizardOptions {
  std::vector<std::string> args;  // the command line after the program name
  std::string program_dir;        // ends in "/"
  search::SearchOptions search;   // attempts and pauses of the device search
  // Texts 1 and 2 of the resource library, for the about box.
  updater::ResourceTexts about_texts;
  // Called once, when the window was painted for the first time.
  std::function<void()> on_first_paint;
};

class TfmFirmlift : public QWidget {
  Q_OBJECT
 public:
  explicit TfmFirmlift(WizardOptions options, QWidget* parent = nullptr);
  ~TfmFirmlift() override;

  int exit_code() const { return exit_code_; }
  TParamDialog* param_dialog() const { return param_dialog_; }
  TReadme* readme() const { return readme_; }
  QFileDialog* OpenFlashFile() const { return open_flash_file_; }
  QWidget* service_window() const { return service_window_; }
  // Shows the window as it looks in wizard step 1..4 without doing anything
  // (the pictures of the documentation).
  void PresentStep(int step);
  const package::FirmwarePackage& firmware_package() const { return package_; }

  // Controls (names of the wizard's layout).
  QProgressBar* Gauge;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label_comport;
  QLabel* Label_File;
  QLabel* Label_Found;
  QTextEdit* Memo;
  QProgressBar* FlashProgress;
  // The whole job's figure and the time left, below the running operation's bar.
  QLabel* Label_Overall;
  QLabel* Label_KeepConnected;  // under the progress while flashing
  // Read the flash back after writing it (remembered for the next run).
  QCheckBox* CheckVerify;
  QPushButton* ButtonWeiter;
  QPushButton* ButtonCancel;
  QPushButton* ButtonAbout;
  QLabel* Image1;
  QLabel* Image2;
  QLabel* Image3;
  QLabel* Image4;
  QLabel* Image5;

 signals:
  // The window closed with this exit code.
  void finished(int exit_code);

 public slots:
  void FormShow();
  void ButtonWeiterClick();
  void ButtonCancelClick();
  void ButtonAboutClick();
  void ShowServiceWindow();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void BuildLayout();
  void NulltenSchrittZeigen();
  void ZweitenSchrittZeigen();
  void DrittenSchrittZeigen();
  void ViertenSchrittZeigen();
  void ShowSearchAttempt(int number, int attempts, int seconds_left);
  int ParseCommandLine();
  // The update job from the identity read on: started once the package is confirmed.
  void StartJob();
  void OnStage(job::Stage stage);
  void OnIdentity(bool before, const forms::t_identity_result& read);
  void OnNotice(const std::string& text);
  void OnOverall(const job::Overall& overall);
  void OnFlashEvent(const flashseq::FlashEvent& event);
  void OnJobDone(const job::JobResult& result);
  void FormClose();

  // An image the check refused before the device was touched: back to the
  // file dialog after the try-again question.
  void ImageRefusedBeforeFlash();
  // The file dialog opens where the last package came from (the package
  // folder at first), that package's name filled in.
  void PrepareFileDialog();
  // A close attempt while the update runs: why the window stays.
  void SayUpdateMustFinish();
  bool ChoosePackage();
  bool ConfirmPackage();
  void SetStepLabel(int bold_index);
  void ShowInstructionImages(bool show);
  void ClearMemo();
  void AddMemo(const std::string& text, bool bold);
  void Log(const std::string& text);
  void AdvanceGauge(int by = 1);
  void CloseWizard();

  WizardOptions options_;
  const job::ProgramFiles files_;  // the program directory, read once
  std::string module_ini_;  // the program directory's, copied by every run before it writes the port
  std::string dup_dir_;
  std::string settings_;  // the user's wizard settings (the verify box)
  uint8_t step_ = 0;
  bool shown_once_ = false;
  bool painted_once_ = false;
  bool job_running_ = false;
  bool flashing_ = false;
  std::atomic<bool> failure_shown_{false};  // this run's failure has had its box
  bool closing_ = false;
  int exit_code_ = 0;
  int memo_lines_ = 0;
  std::optional<plat::PortName> port_;  // chosen in the port dialog
  std::string package_from_command_line_;
  package::FirmwarePackage package_;
  std::string image_;  // the file dialog's file name
  std::string last_package_;  // the package file last chosen
  std::string shown_name_;  // the image as messages name it: the package's file name
  std::string identity_line_;  // shown with the programming-mode instructions
  std::vector<std::string> notices_;  // the job's notices, shown with them too
  std::string version_before_;  // the firmware the Kervo ran before ("" when not read)

  TParamDialog* param_dialog_;
  TReadme* readme_;
  QFileDialog* open_flash_file_;
  QWidget* service_window_ = nullptr;
  std::unique_ptr<flashseq::FlashCore> core_;
  FlashRunner* flash_runner_;
};

}  // namespace wizard
