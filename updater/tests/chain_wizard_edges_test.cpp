// The wizard at its edges, each walked on the offscreen platform with a
// scripted user: an image the check refuses sends the user back to the file
// dialog (opened where the package came from), the log folder that cannot be
// opened, the port dialog's hint, remembered port and missing port, close
// attempts while flashing, and the words (elided names, a folder or an empty
// file given as a package, No as the default of the not-signed question,
// readable About labels).
#include <gtest/gtest.h>
#include <zip.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTextEdit>
#include <filesystem>
#include <algorithm>
#include <fstream>

#include "chain_program.h"
#include "chain_support.h"
#include "chain_wizard_support.h"
#include "sim/tools/intel_hex_writer.h"
#include "updater/package/firmware_package.h"
#include "updater/package/package_writer.h"
#include "updater/wizard/about_box.h"
#include "updater/wizard/gui_dialog_host.h"
#include "updater/wizard/param_dialog.h"
#include "updater/wizard/readme_dialog.h"
#include "updater/wizard/tfm_firmlift.h"
#include "updater/wizard/wizard_texts.h"

namespace fs = std::filesystem;
using chain::ModalScript;
using chain::ScratchProgram;
using chain::ScriptedUser;

namespace {

// Firmware 2.1.0, as pack takes it (an image with its version record).
std::string VersionedHex() { return ksim::IntelHexText(chain::VersionedImage({2, 1, 0}).segments); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class WizardEdges : public ::testing::Test {
 protected:
  void SetUp() override { chain::EnsureApplication(); }

  // An unsigned package in `dir` whose image is `hex_text` named `image_name`.
  fs::path Package(const fs::path& dir, const std::string& name, const std::string& image_name,
                   const std::string& hex_text) {
    fs::create_directories(dir / "src");
    const fs::path hex = dir / "src" / image_name;
    std::ofstream(hex, std::ios::binary | std::ios::trunc) << hex_text;
    std::ofstream(dir / "src/readme.txt") << "Version 2.1\n";
    package::PackInput in;
    in.image_file = hex.string();
    in.readme_file = (dir / "src/readme.txt").string();
    in.version = "2.1.0";
    in.release_date = "2026-03-01";
    std::string error;
    const fs::path out = dir / name;
    EXPECT_TRUE(package::WritePackage(out.string(), in, &error)) << error;
    return out;
  }

  // A package made before manifests (pack refuses a damaged image): the
  // image and a readme, nothing else.
  static fs::path RawPackage(const fs::path& dup, const std::string& image_name, const std::string& hex_text) {
    fs::create_directories(dup.parent_path());
    int error = 0;
    zip_t* z = zip_open(dup.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(z, nullptr);
    static std::string image, readme = "Version 2.1\n";
    image = hex_text;
    zip_file_add(z, image_name.c_str(), zip_source_buffer(z, image.data(), image.size(), 0), ZIP_FL_OVERWRITE);
    zip_file_add(z, "readme.txt", zip_source_buffer(z, readme.data(), readme.size(), 0), ZIP_FL_OVERWRITE);
    EXPECT_EQ(zip_close(z), 0);
    return dup;
  }

  chain::WizardHome home_dir_{"wizard_edges_home"};
  const fs::path& home_ = home_dir_.dir();
};

// Chooses `file` in the file dialog (typed into its name field), noting the
// folder it opened in and the name it had filled in.
ModalScript::Action ChooseFile(const fs::path& file, QString* folder_seen = nullptr, QString* name_seen = nullptr) {
  return [=](QWidget* w) {
    auto* d = qobject_cast<QFileDialog*>(w);
    auto* name = d ? d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
    if (name == nullptr) return false;
    if (folder_seen != nullptr && folder_seen->isEmpty()) *folder_seen = d->directory().absolutePath();
    if (name_seen != nullptr && name_seen->isEmpty()) *name_seen = name->text();
    name->setText(QString::fromStdString(file.string()));
    static_cast<QDialog*>(d)->accept();
    return !d->isVisible();
  };
}

ModalScript::Action AcceptReadme() {
  return [](QWidget* w) {
    auto* d = qobject_cast<wizard::TReadme*>(w);
    if (d == nullptr) return false;
    d->ButtonOk->click();
    return true;
  };
}

// 1 and 2: an image the check refuses (a damaged record) gets the library's
// box, the reason and the try-again question; Retry opens the file dialog in
// the folder the package came from, its name filled in, and another package
// goes on; Cancel ends as a declined package does, with 0.
TEST_F(WizardEdges, ARefusedImageGoesBackToTheFileDialogInThePackagesFolder) {
  for (const bool retry : {true, false}) {
    SCOPED_TRACE(retry ? "Retry" : "Cancel");
    ScratchProgram program("edges_refused", false);
    const fs::path downloads = home_ / (retry ? "downloads_retry" : "downloads_cancel");
    const fs::path bad = RawPackage(downloads / "Kervo_Bad.dup", "Kervo_Bad_1MB.hex", chain::BadChecksumHex());
    const fs::path good = Package(downloads / "good", "Kervo_Good.dup", "Kervo_Good_1MB.hex", VersionedHex());
    fs::copy_file(good, downloads / "Kervo_Good.dup");
    ScriptedUser user([&](const std::string& text, plat::Buttons b) {
      if (b == plat::Buttons::YesNo) return plat::Answer::Yes;  // not signed: use it
      if (text == package::kTryAgainText) return retry ? plat::Answer::Retry : plat::Answer::Cancel;
      return plat::DefaultAnswer(b);
    });
    QString first_folder, second_folder, second_name;
    std::vector<ModalScript::Action> actions = {chain::PickPort(QStringLiteral("COM3")),
                                                ChooseFile(bad, &first_folder), AcceptReadme()};
    if (retry) {
      actions.push_back(ChooseFile(downloads / "Kervo_Good.dup", &second_folder, &second_name));
      actions.push_back(AcceptReadme());
    }
    ModalScript script(std::move(actions));
    chain::Watchdog dog(120, "refused image in the wizard");
    int finished = -1;
    wizard::TfmFirmlift window(chain::WizardOptionsFor(program));
    ASSERT_TRUE(chain::StartWizard(window, &finished));
    const bool instructions = chain::ToInstructionsThenCancel(window, finished);
    ASSERT_GE(finished, 0) << "the wizard did not close";

    EXPECT_EQ(instructions, retry);
    EXPECT_EQ(fs::path(first_folder.toStdString()).filename(), "dup");  // the package folder
    const std::vector<std::string> texts = user.texts();
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0], package::kNotSignedQuestion);
    EXPECT_TRUE(Has(texts[1], "CheckSum falsch")) << texts[1];
    EXPECT_TRUE(Has(texts[2], "Kervo_Bad.dup is damaged")) << texts[2];
    EXPECT_EQ(texts[3], package::kTryAgainText);
    if (retry) {
      EXPECT_EQ(script.done(), 5u);
      EXPECT_EQ(fs::path(second_folder.toStdString()), downloads);
      EXPECT_EQ(second_name, QStringLiteral("Kervo_Bad.dup"));
      EXPECT_EQ(window.Label_File->text(), QStringLiteral("Kervo_Good"));
    } else {
      EXPECT_EQ(texts.size(), 4u);
      EXPECT_EQ(finished, 0);
    }
    EXPECT_TRUE(fs::is_empty(program.dir() / "dup")) << "unpacked files were left";
  }
}

// 3: "Open the log folder" names the folder in a box whenever xdg-open cannot
// show it: missing, or there but ending with an error; not when it worked.
TEST_F(WizardEdges, TheLogFolderIsNamedWheneverItCannotBeOpened) {
  struct Case {
    const char* what;
    const char* opener;  // the fake xdg-open's script; null: none on the PATH
    const char* box;     // part of the box; null: no box
  };
  const Case cases[] = {
      {"opened", "exit 0", nullptr},
      {"no file manager", "exit 3", "xdg-open found no program to show it (exit code 3)"},
      {"xdg-open missing", nullptr, "xdg-open is not installed"},
  };
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const fs::path log = home_ / "log";
  fs::create_directories(log);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chain::Watchdog dog(60, c.what);
    const fs::path bin = home_ / "bin" / c.what;
    fs::create_directories(bin);
    const fs::path ran = bin / "ran";
    if (c.opener != nullptr) {
      std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$1\" > '" << ran.string() << "'\n" << c.opener << "\n";
      fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    }
    setenv("PATH", bin.c_str(), 1);
    ScriptedUser user;
    const std::unique_ptr<QDialog> about = wizard::CreateAboutBox(nullptr, {}, log.string());
    about->findChild<QPushButton*>(QStringLiteral("OpenLogFolder"))->click();
    if (c.box != nullptr) {
      EXPECT_TRUE(chain::RunUntil([&] { return !user.texts().empty(); }, 20000));
      ASSERT_EQ(user.texts().size(), 1u);
      EXPECT_TRUE(Has(user.texts()[0], c.box)) << user.texts()[0];
      EXPECT_TRUE(Has(user.texts()[0], log.string())) << user.texts()[0];
    } else {
      // It ran with the folder; a little later still no box.
      EXPECT_TRUE(chain::RunUntil([&] { return fs::exists(ran); }, 20000));
      chain::RunUntil([] { return false; }, 500);
      EXPECT_TRUE(user.texts().empty()) << user.texts().front();
    }
    if (c.opener != nullptr) {
      std::ifstream in(ran);
      std::string arg;
      std::getline(in, arg);
      EXPECT_EQ(arg, log.string());
    }
  }
  setenv("PATH", path.c_str(), 1);
}

// 4: "select port" is a hint, so typing replaces it; OK names what is wrong
// (nothing chosen, no port, a port whose device is missing) and only a port
// that is there closes the dialog; that port is offered first next time.
TEST_F(WizardEdges, ThePortDialogHintsRefusesWithAReasonAndRemembers) {
  const fs::path dev = home_ / "ttyKervo";
  std::ofstream(dev) << "";
  setenv("FIRMLIFT_COM_MAP", ("COM3=" + dev.string() + ";COM4=" + (home_ / "unplugged").string()).c_str(), 1);
  struct Case {
    const char* typed;
    const char* box;  // part of the box; null: accepted
  };
  const Case cases[] = {
      {"", wizard::window_texts::kChoosePort},
      {"select port", "not a port: \"select port\""},
      {"COM4", "unplugged (COM4) does not exist"},
      {"COM77", "COM77"},
      {"COM3", nullptr},
  };
  {
    wizard::TParamDialog dialog;
    EXPECT_EQ(dialog.ComboBox1->lineEdit()->placeholderText(), QStringLiteral("select port"));
    EXPECT_TRUE(dialog.ComboBox1->currentText().isEmpty());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.typed);
      ScriptedUser user;
      dialog.ComboBox1->lineEdit()->setText(QString::fromLatin1(c.typed));
      dialog.Button1->click();
      if (c.box == nullptr) {
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(user.texts().empty()) << user.texts().front();
      } else {
        EXPECT_EQ(dialog.result(), 0);
        ASSERT_EQ(user.texts().size(), 1u);
        EXPECT_TRUE(Has(user.texts()[0], c.box)) << user.texts()[0];
      }
    }
  }
  // The next run offers COM3 first.
  wizard::TParamDialog next;
  EXPECT_EQ(next.ComboBox1->currentText(), QStringLiteral("COM3"));
  EXPECT_EQ(next.SelectedPort(), plat::PortName::Com(3));
}

// 5 and 7: while the update runs the window says to keep the Kervo connected;
// closing it (the window manager, Alt+F4) or Escape gets a box saying why it
// stays, and the update ends normally.
TEST_F(WizardEdges, CloseAttemptsWhileFlashingAreExplainedAndTheWindowStays) {
  chain::Bench bench(chain::RunningUnit());
  ASSERT_TRUE(bench.ok()) << bench.error();
  ScratchProgram program("edges_flashing", false);
  const fs::path dup = Package(program.dir() / "dup", "Kervo_Test.dup", "Kervo_Test_1MB.hex",
                               VersionedHex());
  ScriptedUser user([](const std::string&, plat::Buttons b) {
    return b == plat::Buttons::YesNo ? plat::Answer::Yes : plat::DefaultAnswer(b);
  });
  ModalScript script({chain::PickPort(QStringLiteral("COM3")), ChooseFile(dup), AcceptReadme()});
  chain::Watchdog dog(180, "close attempts while flashing");
  int finished = -1;
  wizard::TfmFirmlift window(chain::WizardOptionsFor(program));
  ASSERT_TRUE(chain::StartWizard(window, &finished));
  ASSERT_TRUE(chain::RunUntil(
      [&] { return finished >= 0 || window.Memo->toPlainText().contains("Searching for the Kervo"); }, 60000));
  ASSERT_LT(finished, 0);
  EXPECT_FALSE(window.Label_KeepConnected->isVisible());
  bench.sim().EnterProgrammingMode();
  ASSERT_TRUE(chain::RunUntil([&] { return window.FlashProgress->value() >= 5 || finished >= 0; }, 150000));
  ASSERT_LT(finished, 0) << "the update ended before it could be interrupted";
  EXPECT_TRUE(window.Label_KeepConnected->isVisible());
  EXPECT_EQ(window.Label_KeepConnected->text(), QString::fromLatin1(wizard::window_texts::kKeepConnected));

  window.close();
  EXPECT_TRUE(window.isVisible());
  QShortcut* escape = nullptr;
  for (QShortcut* s : window.findChildren<QShortcut*>())
    if (s->key() == QKeySequence(Qt::Key_Escape)) escape = s;
  ASSERT_NE(escape, nullptr);
  emit escape->activated();
  EXPECT_TRUE(window.isVisible());
  ASSERT_TRUE(chain::RunUntil([&] { return finished >= 0; }, 150000)) << "the wizard did not close";
  EXPECT_EQ(finished, 0);
  const std::vector<std::string> texts = user.texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string(wizard::window_texts::kUpdateMustFinish)), 2);
  ASSERT_FALSE(texts.empty());
  EXPECT_TRUE(Has(texts.back(), "Kervo sucessfully updated!")) << texts.back();
  EXPECT_EQ(bench.CompareFlash(chain::VersionedImage({2, 1, 0})), "");
}

// 6: a folder or an empty file given as the package is named as such; a long
// image name is elided in the middle with the whole name in its tooltip.
TEST_F(WizardEdges, NamesAFolderAnEmptyFileAndElidesALongImageName) {
  const std::string long_name = "Kervo_Release_2026_Spring_Hotfix_For_Bearing_Sensors_And_Long_Names";
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path& dir)> make;
    std::string box;  // the first box's part; "": none before the instructions
  };
  const std::vector<Case> cases = {
      {"a folder named .dup",
       [](const fs::path& dir) {
         fs::create_directories(dir / "Kervo_Folder.dup");
         return dir / "Kervo_Folder.dup";
       },
       "Kervo_Folder.dup: it is a folder, not a firmware package file."},
      {"an empty file",
       [](const fs::path& dir) {
         std::ofstream(dir / "Kervo_Empty.dup") << "";
         return dir / "Kervo_Empty.dup";
       },
       "Kervo_Empty.dup: the file is empty (0 bytes)"},
      {"a long image name",
       [&](const fs::path& dir) { return Package(dir, "Kervo_Long.dup", long_name + "_1MB.hex", VersionedHex()); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchProgram program("edges_words", false);
    const fs::path dup = c.make(home_ / "given");
    ScriptedUser user([](const std::string&, plat::Buttons b) {
      return b == plat::Buttons::YesNo ? plat::Answer::Yes : plat::DefaultAnswer(b);
    });
    ModalScript script({chain::PickPort(QStringLiteral("COM3")), AcceptReadme()});
    chain::Watchdog dog(60, c.what);
    int finished = -1;
    wizard::TfmFirmlift window(chain::WizardOptionsFor(program, {dup.string()}));
    ASSERT_TRUE(chain::StartWizard(window, &finished));
    const bool instructions = chain::ToInstructionsThenCancel(window, finished);
    ASSERT_GE(finished, 0) << "the wizard did not close";
    const std::vector<std::string> texts = user.texts();
    if (c.box.empty()) {
      EXPECT_TRUE(instructions);
      const QString shown = window.Label_File->text();
      EXPECT_NE(shown, QString::fromStdString(long_name));
      EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
      EXPECT_TRUE(shown.startsWith(QStringLiteral("Kervo_"))) << shown.toStdString();
      EXPECT_TRUE(shown.endsWith(QStringLiteral("Names"))) << shown.toStdString();
      EXPECT_EQ(window.Label_File->toolTip().toStdString(), long_name);
    } else {
      EXPECT_FALSE(instructions);
      ASSERT_EQ(texts.size(), 2u);
      EXPECT_TRUE(Has(texts[0], c.box)) << texts[0];
      EXPECT_EQ(texts[1], package::kTryAgainText);
      EXPECT_EQ(finished, 0);
    }
  }
}

// 6: Enter never says Yes to an unsigned package; the About box labels its
// values for a reader.
TEST_F(WizardEdges, NotSignedDefaultsToNoAndAboutLabelsAreReadable) {
  const std::unique_ptr<QMessageBox> box = wizard::MakeMessageBox(package::kNotSignedQuestion, "Firmlift",
                                                                  plat::Buttons::YesNo, plat::Icon::Warning, nullptr);
  ASSERT_NE(box->defaultButton(), nullptr);
  EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
  // Other boxes keep their first button as the default.
  const std::unique_ptr<QMessageBox> retry = wizard::MakeMessageBox(package::kTryAgainText, "Firmlift",
                                                                    plat::Buttons::RetryCancel, plat::Icon::Error, nullptr);
  EXPECT_EQ(retry->defaultButton(), retry->button(QMessageBox::Retry));

  struct Label {
    const char* key;
    const char* shown;
  };
  for (const Label& l : {Label{"OriginalFilename", "Program file"}, Label{"InternalName", "Internal name"},
                         Label{"LegalCopyright", "Copyright"}, Label{"FileVersion", "File version"}}) {
    EXPECT_EQ(wizard::VersionLabel(l.key).toStdString(), l.shown);
  }
}

}  // namespace
