// The image's own version record, read from the HEX file the way the device
// will read it from its flash, and a package whose manifest names another
// version than its image carries: refused when made and when opened.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/model/firmware_record.h"
#include "sim/tools/intel_hex_writer.h"
#include "updater/package/firmware_package.h"
#include "updater/package/image_version.h"
#include "updater/package/manifest.h"
#include "updater/package/package_writer.h"
#include "updater/package/signing.h"

namespace fs = std::filesystem;

namespace {

std::vector<ksim::DataSegment> Plain() {
  std::vector<ksim::DataSegment> s{{0x000000, std::vector<uint8_t>(0x400)}, {0xC00000, std::vector<uint8_t>(0x80)}};
  uint8_t x = 7;
  for (auto& seg : s)
    for (uint8_t& b : seg.bytes) b = x = static_cast<uint8_t>(x * 13 + 5);
  return s;
}

std::vector<ksim::DataSegment> Versioned(ksim::FirmwareVersion v) {
  std::string error;
  return *ksim::WithVersionRecord(Plain(), v, &error);
}

class ImageVersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("image_version_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "dup");
    std::ofstream(dir_ / "readme.txt") << "Release notes\n";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Hex(const std::vector<ksim::DataSegment>& image, const std::string& name = "Kervo_1MB.hex") {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << ksim::IntelHexText(image);
    return p.string();
  }
  fs::path dir_;
};

TEST_F(ImageVersionTest, TheRecordSaysWhatTheDeviceWillRun) {
  auto flipped = Versioned({1, 2, 3});
  flipped[1].bytes[5] ^= 0x01;  // a byte the CRC covers
  auto short_image = Versioned({1, 2, 3});
  short_image[1].bytes.resize(0x40);  // the record covers bytes the image lacks
  auto bad_magic = Versioned({1, 2, 3});
  bad_magic[0].bytes[0x40] = 'X';
  const struct {
    const char* what;
    std::vector<ksim::DataSegment> image;
    package::RecordState state;
    const char* version;
  } cases[] = {
      {"valid", Versioned({1, 2, 3}), package::RecordState::kValid, "1.2.3"},
      {"two-digit parts", Versioned({10, 0, 255}), package::RecordState::kValid, "10.0.255"},
      {"no record", Plain(), package::RecordState::kMissing, ""},
      {"no magic", bad_magic, package::RecordState::kMissing, ""},
      {"broken CRC", flipped, package::RecordState::kDamaged, ""},
      {"ranges beyond the image", short_image, package::RecordState::kDamaged, ""},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto v = package::ReadImageVersion(Hex(c.image), &error);
    ASSERT_TRUE(v) << c.what << ": " << error;
    EXPECT_EQ(v->state, c.state) << c.what << ": " << v->detail;
    if (v->valid()) {
      EXPECT_EQ(v->version.Text(), c.version) << c.what;
    } else {
      EXPECT_FALSE(v->detail.empty()) << c.what;
    }
  }
  std::string error;
  EXPECT_FALSE(package::ReadImageVersion((dir_ / "readme.txt").string(), &error)) << "not a HEX file";
}

TEST_F(ImageVersionTest, AManifestNamingAnotherVersionIsNeitherMadeNorOpened) {
  package::PackInput in;
  in.image_file = Hex(Versioned({2, 0, 0}));
  in.readme_file = (dir_ / "readme.txt").string();
  in.release_date = "2026-01-01";
  const struct {
    const char* manifest_version;
    bool made;
  } cases[] = {{"2.0.0", true}, {"3.0.0", false}, {"2.0", false}, {"2.00.0", false}};
  for (const auto& c : cases) {
    in.version = c.manifest_version;
    std::string error;
    const std::string out = (dir_ / "p.dup").string();
    EXPECT_EQ(package::WritePackage(out, in, &error), c.made) << c.manifest_version;
    if (!c.made) {
      EXPECT_NE(error.find("2.0.0"), std::string::npos) << error;
    }
  }

  in.version = "2.0.0";
  std::string error;
  const std::string good = (dir_ / "good.dup").string();
  ASSERT_TRUE(package::WritePackage(good, in, &error)) << error;
  package::FirmwarePackage pkg((dir_ / "dup").string());
  ASSERT_EQ(pkg.Unpack(good), package::PackageStatus::kReady) << pkg.error();
  ASSERT_TRUE(pkg.verdict().image_version);
  EXPECT_EQ(pkg.verdict().image_version->version.Text(), "2.0.0");

  // A package made elsewhere, its manifest naming 3.0.0 with the image's true
  // hash: refused when opened, naming both versions.
  package::Manifest m;
  m.device = "Kervo";
  m.version = "3.0.0";
  m.release_date = "2026-01-01";
  m.image = {"Kervo_1MB.hex", *package::Sha256OfFile(in.image_file)};
  m.readme = {"readme.txt", *package::Sha256OfFile(in.readme_file)};
  const std::string manifest = package::FormatManifest(m);
  const std::string odd = (dir_ / "odd.dup").string();
  int code = 0;
  zip_t* z = zip_open(odd.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(z, nullptr);
  ASSERT_GE(zip_file_add(z, "Kervo_1MB.hex", zip_source_file(z, in.image_file.c_str(), 0, -1), 0), 0);
  ASSERT_GE(zip_file_add(z, "readme.txt", zip_source_file(z, in.readme_file.c_str(), 0, -1), 0), 0);
  ASSERT_GE(zip_file_add(z, package::kManifestEntry, zip_source_buffer(z, manifest.data(), manifest.size(), 0), 0), 0);
  ASSERT_EQ(zip_close(z), 0);
  EXPECT_EQ(pkg.Unpack(odd), package::PackageStatus::kRefused);
  EXPECT_NE(pkg.error().find("3.0.0"), std::string::npos) << pkg.error();
  EXPECT_NE(pkg.error().find("2.0.0"), std::string::npos) << pkg.error();
  pkg.DeleteFiles();

  in.image_file = Hex(Plain());
  EXPECT_FALSE(package::WritePackage((dir_ / "plain.dup").string(), in, &error)) << "no record, a version named";
  EXPECT_NE(error.find("no version record"), std::string::npos) << error;
}

}  // namespace
