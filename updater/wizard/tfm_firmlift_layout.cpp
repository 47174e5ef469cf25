// The wizard's window: fixed layout, pictures, about box, service window.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextEdit>

#include "updater/flash/flash_texts.h"
#include "updater/wizard/about_box.h"
#include "updater/wizard/artwork.h"
#include "updater/wizard/tfm_firmlift.h"

namespace wizard {
namespace {

// The helpers below only create, name and place a child. The parent deletes it, so the raw
// pointers kept in the window need no delete.
QLabel* Picture(QWidget* parent, const char* name, const QRect& geometry, const QPixmap& pixmap) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(geometry);
  label->setPixmap(pixmap);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

QLabel* Text(QWidget* parent, const char* name, const QString& text, const QRect& geometry) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(geometry);
  return label;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& text, const QRect& geometry) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(geometry);
  return button;
}

}  // namespace

// Must run before any method that touches the controls, since the header gives their pointers no
// initial value. Positions are absolute pixels without a layout manager, so a moved or resized
// control has to be checked against its neighbours by hand.
void TfmFirmlift::BuildLayout() {
  setObjectName(QStringLiteral("fmFirmlift"));
  setWindowTitle(QStringLiteral("Firmlift"));
  setFixedSize(772, 533);
  // The flags are listed in full so the title bar gets a system menu and a close button but no
  // minimize or maximize button. Qt hides a visible window when its flags change, so this belongs
  // before the first show.
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setWindowIcon(QIcon(LogoPicture(QSize(48, 48))));

  Image5 = Picture(this, "Image5", QRect(566, 8, 196, 52), LogoPicture(QSize(196, 52)));
  Gauge = new QProgressBar(this);
  Gauge->setObjectName(QStringLiteral("Gauge"));
  Gauge->setGeometry(20, 22, 530, 16);
  Gauge->setRange(0, 6);
  Gauge->setTextVisible(false);

  Label1 = Text(this, "Label1", QStringLiteral("1. Set parameters"), QRect(20, 60, 200, 22));
  Label2 = Text(this, "Label2", QStringLiteral("2. Choose firmware file"), QRect(20, 86, 200, 22));
  Label3 = Text(this, "Label3", QStringLiteral("3. Search for Kervo"), QRect(20, 112, 200, 22));
  Label4 = Text(this, "Label4", QStringLiteral("4. Flash Firmware"), QRect(20, 138, 200, 22));
  Label_comport = Text(this, "Label_comport", QStringLiteral("---"), QRect(230, 60, 240, 22));
  Label_File = Text(this, "Label_File", QStringLiteral("---"), QRect(230, 86, 240, 22));
  Label_Found = Text(this, "Label_Found", QStringLiteral("---"), QRect(230, 112, 240, 22));

  Memo = new QTextEdit(this);
  Memo->setObjectName(QStringLiteral("Memo"));
  Memo->setGeometry(20, 172, 470, 258);
  Memo->setReadOnly(true);
  Memo->setFocusPolicy(Qt::NoFocus);
  // A permanent scroll bar keeps the text width constant, so lines don't wrap anew once the memo
  // overflows.
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FlashProgress = new QProgressBar(this);
  FlashProgress->setObjectName(QStringLiteral("FlashProgress"));
  FlashProgress->setGeometry(20, 436, 470, 20);
  FlashProgress->setRange(0, 100);
  FlashProgress->hide();
  Label_Overall = Text(this, "Label_Overall", QString(), QRect(20, 460, 470, 20));
  Label_Overall->hide();
  CheckVerify = new QCheckBox(QStringLiteral("&Verify: read the flash back after writing it"), this);
  CheckVerify->setObjectName(QStringLiteral("CheckVerify"));
  // Shares the row of Label4, in the column where the rows above show their values. It ends at x
  // 500, just short of the pictures at 506.
  CheckVerify->setGeometry(230, 138, 270, 22);
  CheckVerify->setToolTip(QStringLiteral("Compares every byte of the Kervo's flash with the firmware; adds about a "
                                         "quarter of the writing time."));

  // Image4 covers the same area as Image1 to Image3 together. Nothing here hides either set;
  // ShowInstructionImages picks the one to see.
  Image4 = Picture(this, "Image4", QRect(506, 72, 246, 396), DevicePicture(QSize(246, 396)));
  const QSize step_size(120, 180);
  Image1 = Picture(this, "Image1", QRect(506, 72, 120, 180), ProgrammingStepPicture(1, step_size));
  Image2 = Picture(this, "Image2", QRect(632, 72, 120, 180), ProgrammingStepPicture(2, step_size));
  Image3 = Picture(this, "Image3", QRect(569, 262, 120, 180), ProgrammingStepPicture(3, step_size));

  ButtonAbout = Button(this, "ButtonAbout", QStringLiteral("&About"), QRect(20, 488, 100, 30));
  ButtonCancel = Button(this, "ButtonCancel", QStringLiteral("&Cancel"), QRect(546, 488, 100, 30));
  ButtonWeiter = Button(this, "ButtonWeiter", QStringLiteral("&Next >>"), QRect(652, 488, 100, 30));
  ButtonWeiter->setDefault(true);
  // Escape goes through the Cancel button, so it takes the same path as a click and does nothing
  // while that button is disabled.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, [this] {
    if (ButtonCancel->isEnabled()) ButtonCancel->click();
  });
  // The service window for the device's normal mode; not part of the update.
  auto* service = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), this);
  connect(service, &QShortcut::activated, this, &TfmFirmlift::ShowServiceWindow);

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // Needs the fixed size set above, because rect() supplies half the window: its center is (385,
    // 266). With 1920 x 1040 available from the origin, the center (959, 519) puts the window at
    // (574, 253).
    move(screen->availableGeometry().center() - rect().center());
  }
}

// bold_index counts from 1, so 2 makes Label2 bold and the others normal. A value outside 1 to 4
// leaves all four normal.
void TfmFirmlift::SetStepLabel(int bold_index) {
  QLabel* labels[] = {Label1, Label2, Label3, Label4};
  for (int i = 0; i < 4; ++i) {
    QFont f = labels[i]->font();
    f.setBold(i + 1 == bold_index);
    labels[i]->setFont(f);
  }
}

void TfmFirmlift::ShowInstructionImages(bool show) {
  Image1->setVisible(show);
  Image2->setVisible(show);
  Image3->setVisible(show);
  Image4->setVisible(!show);
}

void TfmFirmlift::ShowServiceWindow() {
  // The pointer is null until a service window is set; the shortcut then does nothing.
  if (service_window_ == nullptr) return;
  service_window_->show();
  service_window_->raise();
}

void TfmFirmlift::ButtonAboutClick() {
  std::unique_ptr<QDialog> about = CreateAboutBox(this, options_.about_texts);
  // exec() blocks here until the box closes, but its event loop still delivers queued signals to
  // the wizard. The dialog is destroyed on return.
  about->exec();
}

// The steps build on each other: step 3 runs through the settings of steps 1 and 2 first, and each
// return stops at the picture asked for. Values below 1 show step 1, values above 4 show step 4.
// Port, file name and device are fixed samples.
void TfmFirmlift::PresentStep(int step) {
  NulltenSchrittZeigen();
  if (step <= 1) return;
  Label_comport->setText(QStringLiteral("COM3"));
  Gauge->setValue(2);
  SetStepLabel(2);
  ClearMemo();
  AddMemo(flashseq::texts::kIntroBold, true);
  AddMemo("", false);
  AddMemo(flashseq::texts::kSelectFirmware, false);
  if (step == 2) return;
  Label_File->setText(QStringLiteral("Kervo_Sample"));
  Gauge->setValue(4);
  SetStepLabel(3);
  ShowInstructionImages(true);
  ButtonWeiter->setEnabled(false);
  ClearMemo();
  AddMemo(flashseq::texts::kProgrammingModeTitle, true);
  for (const std::string& line : flashseq::texts::ProgrammingModeSteps()) AddMemo(line, false);
  // The sample goes through the text helpers instead of being typed out, so the picture follows
  // any change to their wording.
  forms::t_device_identity unit;
  unit.name = "Kervo Sim";
  unit.serial_text = "123456/D7";
  unit.version = "0.9.0";
  unit.battery_percent = 87;
  AddMemo("", false);
  AddMemo(flashseq::texts::IdentityBefore(forms::IdentityLine(unit)), true);
  AddMemo(flashseq::texts::kSearching, false);
  if (step == 3) return;
  Label_Found->setText(QString::fromLatin1(flashseq::texts::kFoundLabel));
  ShowInstructionImages(false);
  ViertenSchrittZeigen();
  // The memo lines of these steps are added in list order without clearing in between, so they
  // appear as one running log.
  for (flashseq::FlashStep s : {flashseq::FlashStep::Login, flashseq::FlashStep::FindFlashLib,
                                flashseq::FlashStep::SelectFlashLib, flashseq::FlashStep::EraseChip,
                                flashseq::FlashStep::LoadFile, flashseq::FlashStep::ProgFlash}) {
    for (const std::string& line : flashseq::texts::StepMemo(s, flashseq::texts::FlashLibIds(0x4B, 0x1))) {
      AddMemo(line, false);
    }
  }
  // The two figures differ on purpose: the bar stands for the running operation, the label for the
  // whole update.
  FlashProgress->setValue(62);
  Label_Overall->setText(QStringLiteral("58 % of the update, about 3:05 left"));
}

}  // namespace wizard
