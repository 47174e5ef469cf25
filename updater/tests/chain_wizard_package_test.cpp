// The wizard's package step with signed, unsigned and altered packages: what
// the readme dialog says about the package, the one question for an
// unsigned package, and the refusal box.
#include <gtest/gtest.h>
#include <zip.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <filesystem>
#include <fstream>
#include <functional>

#include "chain_program.h"
#include "chain_support.h"
#include "chain_wizard_support.h"
#include "updater/flash/flash_texts.h"
#include "updater/package/firmware_package.h"
#include "updater/package/package_writer.h"
#include "updater/wizard/gui_dialog_host.h"
#include "updater/wizard/readme_dialog.h"
#include "updater/wizard/tfm_firmlift.h"

namespace fs = std::filesystem;
using chain::ModalScript;
using chain::ScratchProgram;
using chain::ScriptedUser;

namespace {

// One walk through the package step: sign and alter_image shape the archive, unsigned_answer
// steers the scripted user, and the last three fields are what must be seen. The number of boxes
// is matched exactly only when the instructions are not reached; otherwise further questions may
// follow the listed ones.
struct PackageCase {
  const char* what;
  bool sign;
  bool alter_image;
  plat::Answer unsigned_answer;  // to the not-signed question
  std::string package_line;      // beside the readme's buttons; "" when it is not shown
  std::vector<std::string> boxes;  // the texts asked, in order (prefixes)
  bool reaches_instructions;
};

class WizardPackage : public ::testing::Test {
 protected:
  void SetUp() override { chain::EnsureApplication(); }
  // home_ is bound to home_dir_.dir(), so it must stay declared after it. Both exist before SetUp
  // runs, so the environment already names the scratch home when the wizard is built.
  chain::WizardHome home_dir_{"wizard_package_home"};
  const fs::path& home_ = home_dir_.dir();
};

// Each case writes its package, passes it to the wizard as an argument so that no file dialog is
// needed, and walks to the instructions or to the refusal.
TEST_F(WizardPackage, SignedUnsignedAndAlteredPackages) {
  std::string error;
  const auto demo = chain::DemoSigningKey(&error);
  ASSERT_TRUE(demo) << error;
  const std::string refused_prefix = "The firmware package Kervo_Pkg.dup cannot be used: the image Kervo_Pkg_1MB.hex";
  // The declined case still expects a package line, because the readme is shown before the answer
  // ends the walk. The altered case expects none: it is refused before any readme.
  const std::vector<PackageCase> cases = {
      {"signed by demo", true, false, plat::Answer::No, "Firmware: Kervo 2.1.0 (1 MB, 2026-03-01), signed by demo", {},
       true},
      {"not signed, confirmed", false, false, plat::Answer::Yes, "Firmware: Kervo 2.1.0 (1 MB, 2026-03-01), not signed",
       {package::kNotSignedQuestion}, true},
      {"not signed, declined", false, false, plat::Answer::No, "Firmware: Kervo 2.1.0 (1 MB, 2026-03-01), not signed",
       {package::kNotSignedQuestion, package::kTryAgainText}, false},
      {"image altered", true, true, plat::Answer::Yes, "", {refused_prefix, package::kTryAgainText}, false},
  };
  for (const PackageCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchProgram program("package", true);
    const fs::path hex = home_ / "Kervo_Pkg_1MB.hex";
    chain::WriteHex(chain::VersionedImage({2, 1, 0}), hex);
    std::ofstream(home_ / "readme.txt") << "Version 2.1\n";
    package::PackInput in;
    in.image_file = hex.string();
    in.readme_file = (home_ / "readme.txt").string();
    in.version = "2.1.0";
    in.release_date = "2026-03-01";
    // A null key makes WritePackage leave the package unsigned.
    in.key = c.sign ? &*demo : nullptr;
    const fs::path dup = home_ / "Kervo_Pkg.dup";
    ASSERT_TRUE(package::WritePackage(dup.string(), in, &error)) << error;
    if (c.alter_image) {
      int err = 0;
      zip_t* z = zip_open(dup.c_str(), 0, &err);
      // Swaps the image for a lone Intel HEX end record after the package was signed, so image and
      // signed contents disagree. The buffer is static because libzip reads it only in zip_close
      // and does not copy it.
      static const std::string other = ":00000001FF\n";
      zip_file_replace(z, static_cast<zip_uint64_t>(zip_name_locate(z, "Kervo_Pkg_1MB.hex", 0)),
                       zip_source_buffer(z, other.data(), other.size(), 0), 0);
      ASSERT_EQ(zip_close(z), 0);
    }

    // The battery question is matched by its text before the buttons are looked at, so a case
    // whose unsigned_answer is No still says Yes to it.
    ScriptedUser user([&](const std::string& text, plat::Buttons b) {
      // Nothing answers on the port: the user says the unit is charged.
      if (text == flashseq::texts::kBatteryChargedQuestion) return plat::Answer::Yes;
      return b == plat::Buttons::YesNo ? c.unsigned_answer : plat::DefaultAnswer(b);
    });
    std::string line_shown;
    // The script must exist before the wizard starts, since it serves the dialogs as they open. In
    // the altered case the second action never runs and line_shown stays empty.
    ModalScript script({
        chain::PickPort(QStringLiteral("COM3")),
        [&](QWidget* w) {
          auto* d = qobject_cast<wizard::TReadme*>(w);
          if (d == nullptr) return false;
          line_shown = d->Label_Package->text().toStdString();
          d->ButtonOk->click();
          return true;
        },
    });
    chain::Watchdog dog(60, c.what);
    // Declared before the window, which writes to it through the finished signal.
    int finished = -1;
    wizard::TfmFirmlift window(chain::WizardOptionsFor(program, {dup.string()}));
    ASSERT_TRUE(chain::StartWizard(window, &finished));
    const bool instructions = chain::ToInstructionsThenCancel(window, finished);
    ASSERT_GE(finished, 0) << "the wizard did not close";
    const std::vector<std::string> texts = user.texts();
    EXPECT_EQ(instructions, c.reaches_instructions)
        << window.Memo->toPlainText().toStdString() << (texts.empty() ? "" : "\nlast box: " + texts.back());
    EXPECT_EQ(line_shown, c.package_line);
    ASSERT_GE(texts.size(), c.boxes.size());
    // rfind with position 0 can match only at the start, so this is a prefix test; the size check
    // above keeps texts[i] in range.
    for (size_t i = 0; i < c.boxes.size(); ++i) EXPECT_EQ(texts[i].rfind(c.boxes[i], 0), 0u) << texts[i];
    if (!c.reaches_instructions) {
      EXPECT_EQ(texts.size(), c.boxes.size());
      EXPECT_EQ(finished, 0);
    }
    if (c.alter_image) {
      EXPECT_TRUE(fs::is_empty(program.dir() / "dup")) << "the refused package was unpacked";
    }
  }
  // Enter, or a hasty click on the default, answers the question with No.
  const auto box = wizard::MakeMessageBox(package::kNotSignedQuestion, "", plat::Buttons::YesNo, plat::Icon::Warning,
                                          nullptr);
  EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
}

}  // namespace
