// The wizard on the offscreen platform with a scripted user, against the
// board simulator: the interactive road to the success box, the port list,
// Cancel during the search, and boxes asked from other threads.
#include <gtest/gtest.h>
#include <zip.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "chain_program.h"
#include "chain_support.h"
#include "chain_wizard_support.h"
#include "updater/flash/flash_texts.h"
#include "sim/model/firmware_record.h"
#include "updater/console/resource_library.h"
#include "updater/wizard/about_box.h"
#include "updater/wizard/gui_dialog_host.h"
#include "updater/wizard/param_dialog.h"
#include "updater/wizard/readme_dialog.h"
#include "updater/wizard/tfm_firmlift.h"
#include "updater/package/firmware_package.h"
#include "platform/profile.h"

namespace fs = std::filesystem;

namespace {

using chain::Bench;
using chain::ModalScript;
using chain::ScratchProgram;
using chain::ScriptedUser;

// A package as delivered: the image and a readme.
void WritePackage(const fs::path& dup, const fs::path& hex, const std::string& readme) {
  int error = 0;
  zip_t* z = zip_open(dup.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(z, nullptr);
  zip_source_t* image = zip_source_file(z, hex.c_str(), 0, -1);
  ASSERT_GE(zip_file_add(z, "Kervo_Test_1MB.hex", image, ZIP_FL_OVERWRITE), 0);
  static std::string text;
  text = readme;
  zip_source_t* read = zip_source_buffer(z, text.data(), text.size(), 0);
  ASSERT_GE(zip_file_add(z, "readme.txt", read, ZIP_FL_OVERWRITE), 0);
  ASSERT_EQ(zip_close(z), 0);
}

class Wizard : public ::testing::Test {
 protected:
  void SetUp() override { chain::EnsureApplication(); }
  chain::WizardHome home_dir_{"wizard_home"};
  const fs::path& home_ = home_dir_.dir();
};

using chain::RunningUnit;

chain::Image VersionedImage() { return chain::VersionedImage({2, 1, 0}); }

// The user's part up to the programming-mode step: COM3 in the port dialog,
// the package typed into the file dialog, OK under the readme (its text kept).
std::vector<ModalScript::Action> PackageRoad(const fs::path& package, QString* readme_shown) {
  return {
      chain::PickPort(QStringLiteral("COM3")),
      [package](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        if (d == nullptr) return false;
        // Typed into the file name field.
        auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) return false;
        name->setText(QString::fromStdString(package.string()));
        // Until the dialog is ready it may refuse: try again on the next round.
        static_cast<QDialog*>(d)->accept();
        return !d->isVisible();
      },
      [readme_shown](QWidget* w) {
        auto* d = qobject_cast<wizard::TReadme*>(w);
        if (d == nullptr) return false;
        *readme_shown = d->Memo->toPlainText();
        d->ButtonOk->click();
        return true;
      },
  };
}

// The wizard run as the user does it: Next, then the scripted dialogs; once it
// searches, its memo is kept and the unit goes into its programming mode.
struct UserRun {
  int finished = -1;
  QString memo_at_search;  // empty when it never searched
};

void RunAsUser(const ScratchProgram& program, Bench& bench, const std::string& what, UserRun* run,
               const std::function<void(wizard::TfmFirmlift&)>& at_end = {}) {
  chain::Watchdog dog(120, what);
  wizard::TfmFirmlift window(chain::WizardOptionsFor(program));
  QObject::connect(&window, &wizard::TfmFirmlift::finished, [run](int code) { run->finished = code; });
  window.show();
  ASSERT_TRUE(chain::RunUntil([&] { return window.Memo->toPlainText().contains("Now click the 'next >>' button."); },
                              10000));
  window.ButtonWeiter->click();
  ASSERT_TRUE(chain::RunUntil(
      [&] { return run->finished >= 0 || window.Memo->toPlainText().contains("Searching for the Kervo"); }, 60000));
  if (run->finished < 0) {
    run->memo_at_search = window.Memo->toPlainText();
    bench.sim().EnterProgrammingMode();
    ASSERT_TRUE(chain::RunUntil([&] { return run->finished >= 0; }, 110000)) << "the wizard did not close";
  }
  if (at_end) at_end(window);
}

TEST_F(Wizard, InteractiveRoadEndsWithTheImageInFlashAndTheUnpackedFilesRemoved) {
  Bench bench(RunningUnit());
  ASSERT_TRUE(bench.ok()) << bench.error();
  ScratchProgram program("interactive", false);
  const fs::path hex = program.dir() / "built.hex";
  const chain::Image image = VersionedImage();
  chain::WriteHex(image, hex);
  const fs::path package = program.dir() / "dup" / "Kervo_Test.dup";
  WritePackage(package, hex, "Version 2.1\r\nFixes the clock.\r\n");
  // A file of the user's that has the name of the package's image.
  std::ofstream(program.dir() / "dup" / "Kervo_Test_1MB.hex") << "the user's own file";

  // A package made before manifests is not signed: the user confirms it once.
  ScriptedUser user([](const std::string&, plat::Buttons b) {
    return b == plat::Buttons::YesNo ? plat::Answer::Yes : plat::DefaultAnswer(b);
  });
  QString readme_shown;
  ModalScript script(PackageRoad(package, &readme_shown));
  UserRun run;
  RunAsUser(program, bench, "interactive wizard road", &run, [](wizard::TfmFirmlift& window) {
    EXPECT_EQ(window.exit_code(), 0);
    EXPECT_EQ(window.Label_comport->text(), QStringLiteral("COM3"));
    EXPECT_EQ(window.Label_File->text(), QStringLiteral("Kervo_Test"));
    EXPECT_EQ(window.Label_Found->text(), QStringLiteral("OK..."));
    EXPECT_TRUE(window.Memo->toPlainText().contains(QStringLiteral("Sucessfully flashed!")));
    // The final step names the change of firmware.
    EXPECT_TRUE(window.Memo->toPlainText().contains(QStringLiteral("Firmware 0.9.0 -> 2.1.0")))
        << window.Memo->toPlainText().toStdString();
  });
  // The unit's identity was read before the programming-mode step.
  EXPECT_TRUE(run.memo_at_search.contains(
      QStringLiteral("Device: Kervo Sim, serial number 123456/D7, firmware 0.9.0, battery 87 %")))
      << run.memo_at_search.toStdString();
  EXPECT_EQ(run.finished, 0);
  EXPECT_EQ(script.done(), 3u);
  EXPECT_TRUE(readme_shown.contains(QStringLiteral("Fixes the clock.")));
  EXPECT_EQ(user.texts(),
            (std::vector<std::string>{package::kNotSignedQuestion,
                                      "Kervo sucessfully updated!\r\nFirmware 0.9.0 -> 2.1.0: the Kervo now runs "
                                      "firmware 2.1.0."}));
  EXPECT_EQ(bench.sim().Snapshot().ignored_bytes, 0u) << "no normal-mode byte reached the ROM loader";
  EXPECT_EQ(bench.CompareFlash(image), "");
  // The unpacked copies are removed, not put into the user's trash; the
  // package and the user's own file beside it stay.
  EXPECT_FALSE(fs::exists(home_ / "data/Trash"));
  std::vector<std::string> left;
  for (const fs::directory_entry& e : fs::directory_iterator(program.dir() / "dup"))
    left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Kervo_Test.dup", "Kervo_Test_1MB.hex"}));
  std::ifstream own(program.dir() / "dup" / "Kervo_Test_1MB.hex");
  std::string own_text;
  std::getline(own, own_text);
  EXPECT_EQ(own_text, "the user's own file");
}

// Answers the next box whose text holds `part` with `button` and records the text.
ModalScript::Action AnswerBox(const char* part, QMessageBox::StandardButton button, std::vector<std::string>* seen) {
  return [part, button, seen](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box == nullptr || !box->text().contains(QString::fromLatin1(part)) || box->button(button) == nullptr)
      return false;
    seen->push_back(box->text().toStdString());
    box->button(button)->click();
    return true;
  };
}

// The reader shows its box about the damaged record from its own thread while
// the image is checked; the GUI thread is free to show it, the wizard shows
// its own box after it and the try-again question; Cancel there ends with 0,
// the device untouched.
TEST_F(Wizard, APackageWithABadRecordChecksumShowsTheBoxesAndEndsCleanly) {
  ScratchProgram program("bad_checksum", false);
  const fs::path hex = program.dir() / "built.hex";
  std::ofstream(hex, std::ios::binary | std::ios::trunc) << chain::BadChecksumHex();
  const fs::path package = program.dir() / "dup" / "Kervo_Test.dup";
  WritePackage(package, hex, "Version 2.1\r\n");

  QString readme_shown;
  std::vector<std::string> boxes;
  std::vector<ModalScript::Action> actions = PackageRoad(package, &readme_shown);
  // A package made before manifests is not signed: the user confirms it once.
  actions.push_back(AnswerBox("not signed", QMessageBox::Yes, &boxes));
  actions.push_back(AnswerBox("CheckSum", QMessageBox::Ok, &boxes));
  actions.push_back(AnswerBox("The Kervo was not changed", QMessageBox::Ok, &boxes));
  actions.push_back(AnswerBox("Do you want to try again", QMessageBox::Cancel, &boxes));
  ModalScript script(std::move(actions));
  chain::Watchdog dog(120, "bad checksum package in the wizard");
  int finished = -1;
  wizard::TfmFirmlift window(chain::WizardOptionsFor(program));
  wizard::GuiDialogHost host(&window);
  plat::RegisterDialogHost(&host);
  QObject::connect(&window, &wizard::TfmFirmlift::finished, [&](int code) { finished = code; });
  window.show();
  const bool started =
      chain::RunUntil([&] { return window.Memo->toPlainText().contains("Now click the 'next >>' button."); }, 10000);
  if (started) window.ButtonWeiter->click();
  const bool ended = started && chain::RunUntil([&] { return finished >= 0; }, 60000);
  plat::RegisterDialogHost(nullptr);
  ASSERT_TRUE(ended) << "the wizard did not close; dialogs done: " << script.done() << "\n"
                     << window.Memo->toPlainText().toStdString();
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(script.done(), 7u);
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_NE(boxes[2].find("checksum"), std::string::npos) << boxes[2];
  // It names the package, not the folder it was unpacked into.
  EXPECT_NE(boxes[2].find("Kervo_Test.dup"), std::string::npos) << boxes[2];
  EXPECT_EQ(boxes[2].find(".unpack-"), std::string::npos) << boxes[2];
}

// The device lost mid-flash: the failed step's box says why, no general box
// is stacked on it, and the wizard ends with 3.
TEST_F(Wizard, TheDeviceLostMidFlashGivesOneBoxAndThree) {
  Bench bench(RunningUnit());
  ASSERT_TRUE(bench.ok()) << bench.error();
  ScratchProgram program("lost_device", false);
  const fs::path hex = program.dir() / "built.hex";
  chain::WriteHex(VersionedImage(), hex);
  const fs::path package = program.dir() / "dup" / "Kervo_Test.dup";
  WritePackage(package, hex, "Version 2.1\r\n");
  std::vector<std::string> asked;
  // The unsigned package is confirmed; every other box is recorded.
  ScriptedUser user([&asked](const std::string& text, plat::Buttons b) {
    if (b == plat::Buttons::YesNo) return plat::Answer::Yes;
    asked.push_back(text);
    return plat::DefaultAnswer(b);
  });
  QString readme_shown;
  ModalScript script(PackageRoad(package, &readme_shown));
  chain::Watchdog dog(180, "device lost mid-flash");
  int finished = -1;
  wizard::TfmFirmlift window(chain::WizardOptionsFor(program));
  QObject::connect(&window, &wizard::TfmFirmlift::finished, [&](int code) { finished = code; });
  window.show();
  ASSERT_TRUE(chain::RunUntil([&] { return window.Memo->toPlainText().contains("Now click the 'next >>' button."); },
                              10000));
  window.ButtonWeiter->click();
  ASSERT_TRUE(chain::RunUntil(
      [&] { return finished >= 0 || window.Memo->toPlainText().contains("Searching for the Kervo"); }, 60000));
  bench.sim().EnterProgrammingMode();
  ASSERT_TRUE(chain::RunUntil([&] { return window.FlashProgress->value() >= 5 || finished >= 0; }, 150000));
  bench.sim().Stop();
  ASSERT_TRUE(chain::RunUntil([&] { return finished >= 0; }, 150000)) << "the wizard did not close";
  EXPECT_EQ(finished, 3);
  ASSERT_EQ(asked.size(), 1u) << asked.back();
  EXPECT_NE(asked.front().find("failed"), std::string::npos) << asked.front();
}

TEST_F(Wizard, CancelDuringTheSearchEndsWithTwo) {
  ScratchProgram program("cancel", true);
  const fs::path hex = program.dir() / "built.hex";
  chain::WriteHex(chain::SmallImage(), hex);
  const fs::path package = program.dir() / "dup" / "Kervo_Test.dup";
  WritePackage(package, hex, "Version 2.1\r\n");
  // A terminal nobody answers on: the search goes on until cancelled.
  setenv("FIRMLIFT_COM_MAP", "COM3=/dev/ptmx", 1);
  ScriptedUser user([](const std::string&, plat::Buttons b) {
    return b == plat::Buttons::YesNo ? plat::Answer::Yes : plat::DefaultAnswer(b);
  });
  QString readme_shown;
  ModalScript script(PackageRoad(package, &readme_shown));
  chain::Watchdog dog(90, "cancel during the search");
  int finished = -1;
  wizard::TfmFirmlift window(chain::WizardOptionsFor(program));
  QObject::connect(&window, &wizard::TfmFirmlift::finished, [&](int code) { finished = code; });
  window.show();
  ASSERT_TRUE(chain::RunUntil([&] { return window.Memo->toPlainText().contains("Now click the 'next >>' button."); },
                              10000));
  window.ButtonWeiter->click();
  ASSERT_TRUE(chain::RunUntil([&] { return window.Memo->toPlainText().contains("Searching for the Kervo..."); }, 60000));
  window.ButtonCancel->click();
  ASSERT_TRUE(chain::RunUntil([&] { return finished >= 0; }, 10000));
  unsetenv("FIRMLIFT_COM_MAP");
  EXPECT_EQ(finished, 2);
  // Nothing answers on the port: the battery cannot be read, and the user
  // says it is charged (Cancel to "switch it on", Yes to "charged").
  const std::vector<std::string> texts = user.texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], package::kNotSignedQuestion);
  EXPECT_TRUE(texts[1].find("battery could not be read") != std::string::npos) << texts[1];
  EXPECT_EQ(texts[2], flashseq::texts::kBatteryChargedQuestion);
}

TEST_F(Wizard, PortListIsSortedByNumberWithTheDeviceAsTooltip) {
  const fs::path dir = home_ / "ports";
  fs::create_directories(dir);
  std::string map;
  for (const char* n : {"COM2", "COM10", "COM9"}) {
    std::ofstream(dir / n) << "";
    map += std::string(map.empty() ? "" : ";") + n + "=" + (dir / n).string();
  }
  setenv("FIRMLIFT_COM_MAP", map.c_str(), 1);
  wizard::TParamDialog dialog;
  dialog.ComboBox1DropDown();
  std::vector<std::string> items;
  for (int i = 0; i < dialog.ComboBox1->count(); ++i) {
    const std::string item = dialog.ComboBox1->itemText(i).toStdString();
    if (item == "COM2" || item == "COM9" || item == "COM10") {
      items.push_back(item);
      EXPECT_TRUE(dialog.ComboBox1->itemData(i, Qt::ToolTipRole).toString().contains(QString::fromStdString(item)));
    }
    if (i > 0) {
      EXPECT_LE(plat::PortName::Parse(dialog.ComboBox1->itemText(i - 1).toStdString())->number(),
                plat::PortName::Parse(item)->number());
    }
  }
  EXPECT_EQ(items, (std::vector<std::string>{"COM2", "COM9", "COM10"}));
  // Only a port of the list closes the dialog.
  dialog.ComboBox1->setEditText(QStringLiteral("COM77"));
  dialog.Button1Click();
  EXPECT_EQ(dialog.result(), 0);
  unsetenv("FIRMLIFT_COM_MAP");
}

// A library asks (Retry/Cancel during the login) from its worker thread
// while the GUI thread itself shows a modal box: both are answered, nobody
// waits for the other.
TEST_F(Wizard, BoxesFromAnotherThreadWhileTheGuiIsInAModalBox) {
  chain::Watchdog dog(60, "boxes from two threads");
  QWidget window;
  wizard::GuiDialogHost host(&window);
  plat::RegisterDialogHost(&host);
  std::atomic<int> worker_answer{-1};
  std::thread worker;
  ModalScript script({
      [&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box == nullptr || !box->text().contains("GUI question")) return false;
        // While this box is up, the worker asks.
        worker = std::thread([&] {
          worker_answer = static_cast<int>(plat::MessageBox("Login failed. Retry?", "HLVCmd", plat::Buttons::RetryCancel,
                                                            plat::Icon::Warning));
        });
        return true;
      },
      [](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box == nullptr || !box->text().contains("Retry?")) return false;
        box->button(QMessageBox::Retry)->click();
        return true;
      },
      [&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box == nullptr || worker_answer.load() < 0) return false;
        box->button(QMessageBox::Ok)->click();
        return true;
      },
  });
  // The GUI box closes only once the worker has its answer.
  EXPECT_EQ(plat::MessageBox("GUI question", "Firmlift", plat::Buttons::OkCancel, plat::Icon::Question),
            plat::Answer::Ok);
  worker.join();
  EXPECT_EQ(worker_answer.load(), static_cast<int>(plat::Answer::Retry));
  plat::RegisterDialogHost(nullptr);
}

// The about box shows texts 1 and 2 of the resource library as they stand,
// at most 255 characters each; without the library or a text it leaves the
// line out and still opens. It names the log folder and offers to open it.
TEST_F(Wizard, AboutBoxShowsTheResourceLibrarysTexts) {
  const fs::path dir = home_ / "resources";
  fs::create_directories(dir);
  fs::create_symlink(fs::path(FAKE_RESOURCES_DIR) / "Firmlift_res.so", dir / "Firmlift_res.so");
  fs::create_symlink(fs::path(FAKE_DM_PARTIAL_DIR) / "HLVDm.so", dir / "NoTexts_res.so");
  const std::string long_cp1252 = "\xE4" + std::string(300, 'x');
  struct Case {
    const char* what;
    const char* base;
    const char* text1;  // null: the library has no such text
    const char* text2;
    std::string shown1, shown2;  // "": no line
  };
  const Case cases[] = {
      {"both texts, markup as it stands", "Firmlift", "Sample Instruments Ltd.", "<b>Service</b> 0800 000",
       "Sample Instruments Ltd.", "<b>Service</b> 0800 000"},
      {"Windows-1252, cut to 255 characters", "Firmlift", long_cp1252.c_str(), nullptr,
       "\xC3\xA4" + std::string(254, 'x'), ""},
      {"UTF-8 kept, an empty text left out", "Firmlift", "Gr\xC3\xBC\xC3\x9F" "e", "", "Gr\xC3\xBC\xC3\x9F" "e", ""},
      {"a library without the export", "NoTexts", "one", "two", "", ""},
      {"no library", "Missing", "one", "two", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, value] : {std::pair{"FAKE_RES_TEXT1", c.text1}, std::pair{"FAKE_RES_TEXT2", c.text2}}) {
      if (value != nullptr) setenv(name, value, 1);
      else unsetenv(name);
    }
    const updater::ResourceLibrary resources(dir.string() + "/", c.base);
    const std::unique_ptr<QDialog> about = wizard::CreateAboutBox(nullptr, resources.texts());
    about->show();
    EXPECT_TRUE(about->isVisible());
    EXPECT_NE(about->findChild<QLabel*>(QStringLiteral("VersionValues")), nullptr);
    for (const auto& [name, shown] : {std::pair{"ResourceText1", &c.shown1}, std::pair{"ResourceText2", &c.shown2}}) {
      const QLabel* label = about->findChild<QLabel*>(QString::fromLatin1(name));
      if (shown->empty()) {
        EXPECT_EQ(label, nullptr) << name;
        continue;
      }
      ASSERT_NE(label, nullptr) << name;
      EXPECT_EQ(label->text().toStdString(), *shown) << name;
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
    }
  }
  unsetenv("FAKE_RES_TEXT1");
  unsetenv("FAKE_RES_TEXT2");

  // The log folder is named, and its button is offered only when the folder is there.
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "log folder present" : "log folder missing");
    const std::string folder = (exists ? dir : dir / "missing").string();
    const std::unique_ptr<QDialog> about = wizard::CreateAboutBox(nullptr, {}, folder);
    const QLabel* label = about->findChild<QLabel*>(QStringLiteral("LogFolder"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->text().contains(QString::fromStdString(folder)));
    const QPushButton* open = about->findChild<QPushButton*>(QStringLiteral("OpenLogFolder"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->isEnabled(), exists);
  }

  // The wizard's About button opens the box with the texts it was given.
  ScratchProgram program("about", true);
  wizard::WizardOptions options = chain::WizardOptionsFor(program);
  options.about_texts = {"Text one", "Text two"};
  wizard::TfmFirmlift window(options);
  chain::Watchdog dog(60, "about box");
  QString seen;
  ModalScript script({[&](QWidget* w) {
    if (w->objectName() != QStringLiteral("AboutBox")) return false;
    for (const char* name : {"ResourceText1", "ResourceText2"})
      if (const QLabel* l = w->findChild<QLabel*>(QString::fromLatin1(name))) seen += l->text() + "|";
    static_cast<QDialog*>(w)->accept();
    return true;
  }});
  window.ButtonAbout->click();
  EXPECT_EQ(seen.toStdString(), "Text one|Text two|");
}

// A low battery holds the wizard before the programming-mode step: Retry reads
// it again, Cancel ends the program; the device is never touched.
TEST_F(Wizard, LowBatteryHoldsTheWizardUntilCharged) {
  Bench bench(RunningUnit(12));
  ASSERT_TRUE(bench.ok()) << bench.error();
  ScratchProgram program("low_battery", false);
  const fs::path hex = program.dir() / "built.hex";
  chain::WriteHex(VersionedImage(), hex);
  const fs::path package = program.dir() / "dup" / "Kervo_Test.dup";
  WritePackage(package, hex, "Version 2.1\r\n");
  int asked = 0;
  ScriptedUser user([&](const std::string& text, plat::Buttons buttons) {
    if (buttons == plat::Buttons::YesNo) return plat::Answer::Yes;  // the package is not signed
    if (text.find("battery is at 12 %") == std::string::npos) return plat::DefaultAnswer(buttons);
    EXPECT_EQ(buttons, plat::Buttons::RetryCancel);
    return ++asked == 1 ? plat::Answer::Retry : plat::Answer::Cancel;
  });
  QString readme_shown;
  ModalScript script(PackageRoad(package, &readme_shown));
  UserRun run;
  RunAsUser(program, bench, "low-battery wizard", &run);
  EXPECT_TRUE(run.memo_at_search.isEmpty()) << "the wizard went on to the search";
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(run.finished, 0);
  ASSERT_EQ(user.texts().size(), 3u);
  EXPECT_NE(user.texts()[1].find("Charge it to at least 25 %"), std::string::npos) << user.texts()[1];
  EXPECT_EQ(bench.sim().FirmwareInFlash(), (ksim::FirmwareVersion{0, 9, 0}));
  EXPECT_EQ(bench.sim().CurrentPhase(), ksim::Simulator::Phase::kNormal);
}

// A unit that does not answer in normal mode (no firmware yet, or switched
// off) gives no battery reading: the wizard asks to switch it on (Retry reads
// it again) or to confirm that it is charged. Only Yes goes on; No, the
// default, ends the program with nothing erased.
struct SilentCase {
  const char* name;
  ksim::DeviceOptions::Start start;
  plat::Answer charged;  // the answer to "is it charged?"
  bool switched_on_at_retry;  // the first question is answered by switching the unit on
  bool half_written_before = false;  // the port's last run was cut while the flash was written
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class WizardSilentUnit : public Wizard, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(WizardSilentUnit, AsksForTheBatteryAndGoesOnOnlyWhenCharged) {
  const SilentCase& c = GetParam();
  ksim::SimOptions unit = c.switched_on_at_retry ? RunningUnit() : ksim::SimOptions{};
  unit.device_unit.start = c.start;
  Bench bench(unit);
  ASSERT_TRUE(bench.ok()) << bench.error();
  ScratchProgram program("silent_unit", false);
  const fs::path hex = program.dir() / "built.hex";
  chain::WriteHex(VersionedImage(), hex);
  const fs::path package = program.dir() / "dup" / "Kervo_Test.dup";
  WritePackage(package, hex, "Version 2.1\r\n");
  if (c.half_written_before) {
    const std::string record = (home_ / "state/firmlift/ports/COM3.ini").string();
    fs::create_directories(fs::path(record).parent_path());
    ASSERT_TRUE(plat::WriteProfileString(record, "LastRun", "Ok", "0"));
    ASSERT_TRUE(plat::WriteProfileString(record, "LastRun", "Step", "DmProgFlash"));
  }
  int battery_questions = 0;
  ScriptedUser user([&](const std::string& text, plat::Buttons b) {
    if (text.find("battery could not be read") != std::string::npos) {
      EXPECT_EQ(b, plat::Buttons::RetryCancel);
      if (++battery_questions == 1 && c.switched_on_at_retry) {
        bench.sim().SwitchOn();
        return plat::Answer::Retry;
      }
      return plat::Answer::Cancel;
    }
    if (text.find("Is the Kervo's battery charged") != std::string::npos) {
      EXPECT_EQ(b, plat::Buttons::YesNo);
      return c.charged;
    }
    return b == plat::Buttons::YesNo ? plat::Answer::Yes : plat::DefaultAnswer(b);  // the unsigned package
  });
  QString readme_shown;
  ModalScript script(PackageRoad(package, &readme_shown));
  UserRun run;
  RunAsUser(program, bench, std::string("wizard with a silent unit: ") + c.name, &run);
  EXPECT_EQ(battery_questions, 1);
  EXPECT_EQ(run.finished, 0);
  ASSERT_FALSE(user.texts().empty());
  const ksim::Report report = bench.sim().Snapshot();
  EXPECT_EQ(report.normal_mode_bytes_in_loader, 0u);
  if (c.charged != plat::Answer::Yes && !c.switched_on_at_retry) {
    EXPECT_TRUE(run.memo_at_search.isEmpty()) << "the wizard went on to the search";
    EXPECT_EQ(report.flash_program_starts, 0u) << "nothing erased";
    return;
  }
  const char* memo = c.switched_on_at_retry ? "battery 87 %" : "did not answer in normal mode";
  EXPECT_TRUE(run.memo_at_search.contains(QString::fromLatin1(memo))) << run.memo_at_search.toStdString();
  EXPECT_EQ(run.memo_at_search.contains(QStringLiteral("the Kervo holds a half-written firmware")), c.half_written_before)
      << run.memo_at_search.toStdString();
  const std::string success = c.switched_on_at_retry
                                  ? "Kervo sucessfully updated!\r\nFirmware 0.9.0 -> 2.1.0: the Kervo now runs firmware 2.1.0."
                                  : "Kervo sucessfully updated!\r\nThe Kervo now runs firmware 2.1.0.";
  EXPECT_EQ(user.texts().back(), success);
  EXPECT_EQ(report.ignored_bytes, 0u);
}

using Start = ksim::DeviceOptions::Start;
INSTANTIATE_TEST_SUITE_P(Units, WizardSilentUnit,
                         ::testing::Values(SilentCase{"blank_charged", Start::kOn, plat::Answer::Yes, false},
                                           SilentCase{"switched_off_charged", Start::kOff, plat::Answer::Yes, false},
                                           SilentCase{"switched_off_not_confirmed", Start::kOff, plat::Answer::No, false},
                                           SilentCase{"switched_on_at_retry", Start::kOff, plat::Answer::No, true},
                                           SilentCase{"half_written_charged", Start::kOn, plat::Answer::Yes, false, true}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
