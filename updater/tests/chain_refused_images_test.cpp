// Images that do not load: firmlift-cli pack makes no package of them, and
// unattended Firmlift ends with 1 for each (as for any refused image), before
// the device is looked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "chain_image.h"
#include "chain_program.h"
#include "chain_support.h"
#include "updater/package/package_writer.h"

namespace fs = std::filesystem;
using chain::ScratchProgram;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct ImageCase {
  const char* what;
  std::string text;     // the image file's content
  const char* pack_says;  // part of pack's refusal
};

std::vector<ImageCase> Cases() {
  return {
      {"a record's checksum wrong", chain::BadChecksumHex(), "checksum error"},
      {"a readme given as the image", "Version 2.1\nFixes the clock.\n", "not an Intel-HEX file"},
      {"no data", ":00000001FF\r\n", "no data"},
      {"empty", "", "cannot read"},
  };
}

TEST(RefusedImages, PackMakesNoPackageOfThem) {
  ScratchProgram program("pack_refused", true, "firmlift-cli");
  const fs::path work = program.dir() / "work";
  fs::create_directories(work);
  std::ofstream(work / "readme.txt") << "Version 2.1\n";
  const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", (program.dir() / "home/config").string()}};
  for (const ImageCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    const fs::path hex = work / "Kervo_1MB.hex";
    std::ofstream(hex, std::ios::binary | std::ios::trunc) << c.text;
    const fs::path out = work / "out.dup";
    const chain::ProgramRun run = program.Run({"pack", "--image", hex.string(), "--readme",
                                               (work / "readme.txt").string(), "--version", "2.1", out.string()},
                                              env, 60);
    EXPECT_EQ(run.exit_code, 5) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, "the image does not load")) << run.err;
    EXPECT_TRUE(Has(run.err, c.pack_says)) << run.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(RefusedImages, UnattendedFirmliftEndsWithOneForEach) {
  ScratchProgram program("unattended_refused", false);
  const fs::path work = program.dir() / "work";
  fs::create_directories(work);
  std::ofstream(work / "readme.txt") << "Version 2.1\n";
  // There, but no terminal: a search would never end well.
  const std::map<std::string, std::string> env = {{"FIRMLIFT_COM_MAP", "COM3=/dev/null"},
                                                  {"FIRMLIFT_SEARCH_ATTEMPTS", "1"},
                                                  {"XDG_CONFIG_HOME", (program.dir() / "home/config").string()}};
  for (const ImageCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    const fs::path hex = work / "Kervo_1MB.hex";
    std::ofstream(hex, std::ios::binary | std::ios::trunc) << c.text;
    // The image itself, and a package made of it without pack's check.
    std::vector<std::string> images = {hex.string()};
    if (!c.text.empty()) {
      package::PackInput in;
      in.image_file = hex.string();
      in.readme_file = (work / "readme.txt").string();
      in.version = "2.1";
      // The package writer reads the image's version record: a damaged one
      // is refused there already.
      std::string error;
      if (package::WritePackage((work / "Kervo.dup").string(), in, &error)) images.push_back((work / "Kervo.dup").string());
    }
    for (const std::string& image : images) {
      SCOPED_TRACE(image);
      const chain::ProgramRun run = program.Run({"COM3", "1", image}, env, 60);
      EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
      EXPECT_TRUE(Has(run.err, "The Kervo was not changed")) << run.err;
      EXPECT_FALSE(Has(run.out, "Searching for the Kervo")) << run.out;
    }
  }
}

}  // namespace
