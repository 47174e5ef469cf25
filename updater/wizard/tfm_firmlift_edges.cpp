// The wizard around its main road: back to the file dialog after an image the
// check refused, where that dialog opens, and close attempts while the update
// runs.
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

#include "platform/dialog.h"
#include "updater/flash/flash_texts.h"
#include "updater/package/firmware_package.h"
#include "updater/wizard/tfm_firmlift.h"
#include "updater/wizard/wizard_texts.h"

namespace wizard {

void TfmFirmlift::ImageRefusedBeforeFlash() {
  Log("TfmFirmlift.ImageRefusedBeforeFlash");
  // As for a package refused in step 2: the question, then the file dialog.
  if (plat::MessageBox(package::kTryAgainText, "Firmlift", plat::Buttons::RetryCancel, plat::Icon::Error) !=
      plat::Answer::Retry) {
    CloseWizard();
    return;
  }
  package_.DeleteFiles();
  package_from_command_line_.clear();
  image_.clear();
  identity_line_.clear();
  notices_.clear();
  version_before_.clear();
  ShowInstructionImages(false);
  ClearMemo();
  AddMemo(flashseq::texts::kIntroBold, true);
  AddMemo("", false);
  AddMemo(flashseq::texts::kSelectFirmware, false);
  AddMemo("", false);
  // Step 2 again, its gauge as it was when the port was chosen.
  Gauge->setValue(1);
  step_ = 1;
  ButtonWeiterClick();
}

void TfmFirmlift::PrepareFileDialog() {
  if (last_package_.empty()) {
    open_flash_file_->setDirectory(QString::fromStdString(dup_dir_));
    return;
  }
  const QFileInfo last(QString::fromStdString(last_package_));
  open_flash_file_->setDirectory(last.absolutePath());
  open_flash_file_->selectFile(last.fileName());
}

void TfmFirmlift::SayUpdateMustFinish() {
  Log("TfmFirmlift.SayUpdateMustFinish");
  plat::MessageBox(window_texts::kUpdateMustFinish, "Firmlift", plat::Buttons::Ok, plat::Icon::Warning);
}

}  // namespace wizard
