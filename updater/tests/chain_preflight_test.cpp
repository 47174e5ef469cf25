// Images that cannot be flashed, against the real download manager and the
// simulated board: each must be refused before the device is touched, so the
// firmware flashed before stays in place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "chain_support.h"
#include "updater/flash/preflight.h"
#include "iface/return_codes.h"

namespace {

namespace fs = std::filesystem;

struct BadImage {
  const char* name;
  std::string text;  // the file's content; "<fifo>" makes a FIFO without a writer
  ReturnCode code;
};

const std::string kEnd = ":00000001FF\n";
// 0x1000: 55; 0x1001: 66 (the second record as it is, or with its ':' lost).
const std::string kFirst = ":01100000559A\n";
const std::string kSecond = "011001006688\n";

const BadImage kBadImages[] = {
    {"lower_case_digits", ":01100000559a\n" + kEnd, ReturnCode::kInvalidFileFormat},
    {"wrong_checksum", ":01100000559B\n" + kEnd, ReturnCode::kChecksumError},
    {"only_an_end_record", kEnd, ReturnCode::kFileNotFound},
    {"colon_missing_mid_file", kFirst + kSecond + kEnd, ReturnCode::kInvalidFileFormat},
    // A valid record behind junk on the first line would be skipped with it.
    {"record_behind_junk_on_the_first_line", "garbage" + kFirst + ":" + kSecond + kEnd, ReturnCode::kInvalidFileFormat},
    {"overlap_with_other_bytes", kFirst + ":011000006689\n" + kEnd, ReturnCode::kInvalidFileFormat},
    {"data_outside_the_banks", ":020000040020DA\n" + kFirst + kEnd, ReturnCode::kAddressInvalid},
    {"fifo", "<fifo>", ReturnCode::kLoadFileError},
};

TEST(FlashChainPreflight, BadImagesNeverReachTheDevice) {
  ASSERT_TRUE(chain::Dm().DmLogin != nullptr) << burnsuite::LoadErrorText();
  chain::Bench bench({});
  ASSERT_TRUE(bench.ok()) << bench.error();

  // The firmware in place: a good image flashed through the whole sequence,
  // which checks it as well.
  const chain::Image good = chain::SmallImage();
  const fs::path good_hex = bench.dir() / "good.hex";
  chain::WriteHex(good, good_hex);
  {
    chain::Watchdog dog(120, "flashing the good image");
    chain::Recorder rec;
    const flashseq::FlashOutcome out = flashseq::RunFlashSequence(chain::Dm(), bench.Job(good_hex), rec);
    ASSERT_TRUE(out.ok) << flashseq::StepName(out.failed_step) << " " << ReturnCodeName(out.code);
  }
  const ksim::Report before = bench.sim().Snapshot();

  for (const BadImage& c : kBadImages) {
    SCOPED_TRACE(c.name);
    const fs::path hex = bench.dir() / (std::string(c.name) + ".hex");
    if (c.text == "<fifo>")
      ASSERT_EQ(::mkfifo(hex.c_str(), 0600), 0);
    else
      std::ofstream(hex, std::ios::binary) << c.text;

    chain::Recorder rec;
    flashseq::FlashOutcome out;
    {
      chain::Watchdog dog(60, std::string("bad image ") + c.name);
      out = flashseq::RunFlashSequence(chain::Dm(), bench.Job(hex), rec);
    }
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.failed_step, flashseq::FlashStep::CheckImage);
    EXPECT_EQ(ReturnCodeName(out.code), std::string(ReturnCodeName(c.code)));
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_NE(rec.errors[0].find(hex.string()), std::string::npos) << rec.errors[0];
    // Nothing reached the board: no boot, no attach, no command.
    const ksim::Report now = bench.sim().Snapshot();
    EXPECT_EQ(now.boot_downloads, before.boot_downloads);
    EXPECT_EQ(now.attaches, before.attaches);
    EXPECT_EQ(now.commands, before.commands);
  }
  bench.sim().Stop();
  EXPECT_EQ(bench.CompareFlash(good), "") << "a refused image changed the flash";
}

// The check alone, as the wizard calls it before the search: a good image
// passes, and the reason names what is wrong.
TEST(FlashChainPreflight, CheckAloneNamesTheReason) {
  ASSERT_TRUE(chain::Dm().DmLogin != nullptr) << burnsuite::LoadErrorText();
  const fs::path dir = chain::ScratchDir("preflight_alone");
  const std::string ini = std::string(FIRMLIFT_PROGRAM_DIR) + "/Target/KELBOARD/Mx/Modul.ini";
  chain::WriteHex(chain::SmallImage(), dir / "good.hex");
  std::ofstream(dir / "outside.hex") << ":020000040020DA\n" << kFirst << kEnd;

  const flashseq::PreflightResult good = flashseq::CheckImage(ini, (dir / "good.hex").string());
  EXPECT_TRUE(good.ok) << good.reason;
  const flashseq::PreflightResult outside = flashseq::CheckImage(ini, (dir / "outside.hex").string());
  EXPECT_FALSE(outside.ok);
  EXPECT_NE(outside.reason.find("0x201000"), std::string::npos) << outside.reason;
  const flashseq::PreflightResult missing = flashseq::CheckImage(ini, (dir / "none.hex").string());
  EXPECT_EQ(missing.code, ReturnCode::kLoadFileError);
  fs::remove_all(dir);
}

}  // namespace
