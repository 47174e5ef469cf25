// Signed firmware packages: made by WritePackage, then altered the ways a
// package gets altered on its way, and checked as the wizard checks them.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sim/model/firmware_record.h"
#include "sim/tools/intel_hex_writer.h"
#include "updater/cli/image_source.h"
#include "updater/package/firmware_package.h"
#include "updater/package/manifest.h"
#include "updater/package/package_writer.h"
#include "updater/package/signing.h"
#include "updater/package/trust.h"

namespace fs = std::filesystem;

namespace {

// A small image carrying version 2.1.0 in its version record, as the manifests say.
std::string VersionedHex() {
  std::string error;
  const auto image = ksim::WithVersionRecord({{0x000000, std::vector<uint8_t>(0x100, 0x5A)}}, {2, 1, 0}, &error);
  return image ? ksim::IntelHexText(*image) : std::string();
}
const std::string kHex = VersionedHex();
const std::string kReadme = "Release notes 2.1\n";

void WriteFile(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

std::string ReadEntry(const std::string& zip_path, const std::string& name) {
  int err = 0;
  zip_t* z = zip_open(zip_path.c_str(), ZIP_RDONLY, &err);
  EXPECT_NE(z, nullptr);
  zip_file_t* f = zip_fopen(z, name.c_str(), 0);
  EXPECT_NE(f, nullptr) << name;
  std::string data(4096, '\0');
  const zip_int64_t n = zip_fread(f, data.data(), data.size());
  data.resize(static_cast<size_t>(std::max<zip_int64_t>(n, 0)));
  zip_fclose(f);
  zip_discard(z);
  return data;
}

// Edits an archive in place: replace an entry's data, rename or drop it.
void EditZip(const std::string& zip_path, const std::function<void(zip_t*)>& edit) {
  int err = 0;
  zip_t* z = zip_open(zip_path.c_str(), 0, &err);
  ASSERT_NE(z, nullptr);
  edit(z);
  ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

void Replace(zip_t* z, const std::string& name, const std::string& data) {
  const zip_int64_t i = zip_name_locate(z, name.c_str(), 0);
  ASSERT_GE(i, 0) << name;
  // libzip copies nothing until the close; the buffer must live until then.
  static std::vector<std::unique_ptr<std::string>> keep;
  keep.push_back(std::make_unique<std::string>(data));
  zip_source_t* s = zip_source_buffer(z, keep.back()->data(), keep.back()->size(), 0);
  ASSERT_EQ(zip_file_replace(z, static_cast<zip_uint64_t>(i), s, 0), 0);
}

void Drop(zip_t* z, const std::string& name) {
  const zip_int64_t i = zip_name_locate(z, name.c_str(), 0);
  ASSERT_GE(i, 0) << name;
  ASSERT_EQ(zip_delete(z, static_cast<zip_uint64_t>(i)), 0);
}

class PackageSigningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(package::CryptoReady());
    char tmpl[] = "/tmp/flsignXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dup_ = root_ / "dup";
    keys_ = root_ / "keys";
    fs::create_directories(dup_);
    fs::create_directories(keys_);
    WriteFile(root_ / "Kervo_2_1_1MB.hex", kHex);
    WriteFile(root_ / "readme.txt", kReadme);
    vendor_ = package::GenerateKeyPair("vendor");
    stranger_ = package::GenerateKeyPair("stranger");
    WriteFile(keys_ / "vendor.pub", package::FormatPublicKey(vendor_.pub));
  }
  void TearDown() override { fs::remove_all(root_); }

  package::PackInput Input(const package::SecretKey* key) const {
    package::PackInput in;
    in.image_file = (root_ / "Kervo_2_1_1MB.hex").string();
    in.readme_file = (root_ / "readme.txt").string();
    in.version = "2.1.0";
    in.release_date = "2026-03-01";
    in.key = key;
    return in;
  }
  std::string Pack(const package::PackInput& in) {
    const std::string out = (root_ / ("p" + std::to_string(++count_) + ".dup")).string();
    std::string error;
    EXPECT_TRUE(package::WritePackage(out, in, &error)) << error;
    return out;
  }
  package::TrustSettings Trust() const {
    package::TrustSettings t;
    t.key_dirs = {(root_ / "none").string(), keys_.string()};
    return t;
  }

  fs::path root_, dup_, keys_;
  package::KeyPair vendor_, stranger_;
  int count_ = 0;
};

struct SignedCase {
  const char* what;
  std::function<std::string()> make;  // the package file
  std::function<void(package::TrustSettings*)> policy;
  package::PackageStatus status;
  std::string state;   // "signed by vendor", "not signed"; or a part of the refusal
  bool has_manifest = true;
};

TEST_F(PackageSigningTest, EachPackageEndsAsItShould) {
  const auto none = [](package::TrustSettings*) {};
  const auto good = [&] { return Pack(Input(&vendor_.secret)); };
  const auto edited = [&](const std::function<void(zip_t*)>& edit) {
    const std::string p = good();
    EditZip(p, edit);
    return p;
  };
  const auto old_package = [&] {
    return edited([](zip_t* z) {
      Drop(z, package::kManifestEntry);
      Drop(z, package::kSignatureEntry);
    });
  };
  const fs::path policy_file = root_ / "policy.ini";
  WriteFile(policy_file, "[Packages]\nRequireSigned=1\n");
  using S = package::PackageStatus;
  const std::vector<SignedCase> cases = {
      {"signed and good", good, none, S::kReady, "signed by vendor"},
      {"image altered by one byte",
       [&] {
         std::string hex = kHex;
         hex[3] = '5';
         return edited([&](zip_t* z) { Replace(z, "Kervo_2_1_1MB.hex", hex); });
       },
       none, S::kRefused, "the image Kervo_2_1_1MB.hex does not match its SHA-256"},
      {"readme altered", [&] { return edited([](zip_t* z) { Replace(z, "readme.txt", "Nothing changed\n"); }); },
       none, S::kRefused, "the readme readme.txt does not match its SHA-256"},
      {"manifest altered",
       [&] {
         const std::string p = good();
         std::string m = ReadEntry(p, package::kManifestEntry);
         m.replace(m.find("2.1.0"), 5, "2.9.0");
         EditZip(p, [&](zip_t* z) { Replace(z, package::kManifestEntry, m); });
         return p;
       },
       none, S::kRefused, "altered after \"vendor\" signed it"},
      {"signed by an unknown key", [&] { return Pack(Input(&stranger_.secret)); }, none, S::kRefused,
       "signed by the key \"stranger\", which this computer does not trust"},
      {"manifest, not signed", [&] { return Pack(Input(nullptr)); }, none, S::kReady, "not signed"},
      {"no manifest, no policy", old_package, none, S::kReady, "not signed", false},
      {"no manifest, machine policy requires signatures", old_package,
       [&](package::TrustSettings* t) { package::ApplyPolicy(policy_file.string(), t); }, S::kRefused,
       "it is not signed, and the policy " + policy_file.string() + " (RequireSigned=1) allows only signed", false},
      {"no manifest, --require-signed", old_package,
       [](package::TrustSettings* t) {
         t->require_signed = true;
         t->required_by = "--require-signed";
       },
       S::kRefused, "--require-signed allows only signed packages", false},
      {"manifest, not signed, policy requires signatures", [&] { return Pack(Input(nullptr)); },
       [&](package::TrustSettings* t) { package::ApplyPolicy(policy_file.string(), t); }, S::kRefused,
       "it is not signed"},
      {"wrong device",
       [&] {
         auto in = Input(&vendor_.secret);
         in.device = "Trelm";
         return Pack(in);
       },
       none, S::kRefused, "it is for the device \"Trelm\", not for the Kervo"},
      {"wrong memory variant",
       [&] {
         auto in = Input(&vendor_.secret);
         in.memory_variant = 0;
         return Pack(in);
       },
       none, S::kRefused, "it is for memory variant 0, and this update is for memory variant 1"},
      {"image entry misnamed",
       [&] {
         return edited([](zip_t* z) {
           zip_file_rename(z, static_cast<zip_uint64_t>(zip_name_locate(z, "Kervo_2_1_1MB.hex", 0)), "Kervo_2_1.hex",
                           0);
         });
       },
       none, S::kRefused, "it lacks Kervo_2_1_1MB.hex, which its manifest lists"},
      {"an entry the manifest does not list",
       [&] {
         return edited([](zip_t* z) {
           zip_file_add(z, "extra_1MB.hex", zip_source_buffer(z, kHex.data(), kHex.size(), 0), 0);
         });
       },
       none, S::kRefused, "it holds extra_1MB.hex, which its manifest does not list"},
      {"no manifest, image misnamed (the package file is never the image)",
       [&] {
         return edited([](zip_t* z) {
           Drop(z, package::kManifestEntry);
           Drop(z, package::kSignatureEntry);
           zip_file_rename(z, static_cast<zip_uint64_t>(zip_name_locate(z, "Kervo_2_1_1MB.hex", 0)), "Kervo_2_1.hex",
                           0);
         });
       },
       none, S::kNotUsable, "it holds no firmware image", false},
      {"signature without manifest",
       [&] { return edited([](zip_t* z) { Drop(z, package::kManifestEntry); }); }, none, S::kRefused,
       "holds a signature but no manifest", false},
  };
  for (const SignedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = c.make();
    package::TrustSettings trust = Trust();
    c.policy(&trust);
    package::FirmwarePackage pkg(dup_.string());
    pkg.SetTrust(trust, {});
    const package::PackageStatus status = pkg.Prepare(file);
    ASSERT_EQ(status, c.status) << pkg.error();
    EXPECT_EQ(pkg.verdict().manifest.has_value(), c.has_manifest);
    if (status == S::kReady) {
      EXPECT_EQ(pkg.verdict().SignatureState(), c.state);
      // Unpacked into a folder of its own below the package folder.
      EXPECT_EQ(fs::path(pkg.image()).filename(), "Kervo_2_1_1MB.hex");
      EXPECT_EQ(fs::path(pkg.image()).parent_path().parent_path(), dup_);
      EXPECT_EQ(pkg.Readme(), kReadme);
      // Manifest and signature stay in the archive.
      const fs::path unpacked = fs::path(pkg.image()).parent_path();
      EXPECT_FALSE(fs::exists(unpacked / package::kManifestEntry));
      EXPECT_FALSE(fs::exists(unpacked / package::kSignatureEntry));
      fs::remove_all(dup_);
      fs::create_directories(dup_);
    } else {
      EXPECT_NE(pkg.error().find(c.state), std::string::npos) << pkg.error();
      EXPECT_TRUE(pkg.image().empty());
      EXPECT_TRUE(fs::is_empty(dup_)) << "a refused package left files behind";
    }
  }
}

TEST_F(PackageSigningTest, WizardLineNamesVersionDeviceAndSigner) {
  package::FirmwarePackage pkg(dup_.string());
  pkg.SetTrust(Trust(), {});
  ASSERT_EQ(pkg.Prepare(Pack(Input(&vendor_.secret))), package::PackageStatus::kReady) << pkg.error();
  EXPECT_EQ(package::PackageLine(pkg.verdict()), "Firmware: Kervo 2.1.0 (1 MB, 2026-03-01), signed by vendor");
  EXPECT_EQ(pkg.verdict().signer_file, (keys_ / "vendor.pub").string());
}

TEST_F(PackageSigningTest, KeyFoldersAreSearchedInOrderAndJunkIsSkipped) {
  const fs::path user = root_ / "user";
  fs::create_directories(user);
  WriteFile(user / "stranger.pub", package::FormatPublicKey(stranger_.pub));
  WriteFile(user / "junk.pub", "[Key]\nName=junk\nEd25519Public=00\n");
  WriteFile(user / "secret.key", vendor_.secret_text);
  fs::create_symlink(keys_ / "vendor.pub", user / "link.pub");
  fs::create_directories(user / "dir.pub");
  const auto keys = package::LoadTrustedKeys({keys_.string(), (root_ / "missing").string(), user.string()});
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].key.name, "vendor");
  EXPECT_EQ(keys[1].file, (user / "link.pub").string());
  EXPECT_EQ(keys[1].key.key, vendor_.pub.key);
  EXPECT_EQ(keys[2].key.name, "stranger");
}

TEST_F(PackageSigningTest, SecretKeyFileSignsLikeTheGeneratedKey) {
  std::string error;
  const auto key = package::ParseSecretKey(vendor_.secret_text, &error);
  ASSERT_TRUE(key) << error;
  EXPECT_EQ(key->name, "vendor");
  const std::string manifest = "[Package]\n";
  const auto sig = package::ParseSignature(package::SignManifest(manifest, *key), &error);
  ASSERT_TRUE(sig) << error;
  EXPECT_TRUE(package::VerifySignature(manifest, *sig, vendor_.pub));
  EXPECT_FALSE(package::VerifySignature(manifest + " ", *sig, vendor_.pub));
  EXPECT_FALSE(package::VerifySignature(manifest, *sig, stranger_.pub));
  // The public half is no secret key, and says so.
  EXPECT_FALSE(package::ParseSecretKey(package::FormatPublicKey(vendor_.pub), &error));
  EXPECT_NE(error.find("public half"), std::string::npos);
}

TEST(Manifest, ParsesWhatItWritesAndRefusesEveryBadField) {
  package::Manifest m;
  m.device = "Kervo";
  m.version = "2.1.0-rc1";
  m.release_date = "2026-03-01";
  m.image = {"fw/Kervo_1MB.hex", std::string(64, 'a')};
  m.readme = {"readme.txt", std::string(64, 'b')};
  const std::string text = package::FormatManifest(m);
  std::string error;
  const auto back = package::ParseManifest(text, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(package::FormatManifest(*back), text);

  const auto with = [&](const std::string& key, const std::string& value) {
    std::string t = text;
    const size_t at = t.find(key + "=");
    const size_t end = t.find('\n', at);
    return t.replace(at, end - at, key + "=" + value);
  };
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"no section", "Device=Kervo\n"},
      {"no device", with("Device", "")},
      {"variant 2", with("MemoryVariant", "2")},
      {"version with a blank", with("Version", "2.1 beta")},
      {"version too long", with("Version", std::string(33, '1'))},
      {"date shape", with("ReleaseDate", "2026-3-1")},
      {"month 13", with("ReleaseDate", "2026-13-01")},
      {"short hash", with("ImageSHA256", std::string(63, 'a'))},
      {"hash not hex", with("ReadmeSHA256", std::string(63, 'a') + "g")},
      {"control character", with("Image", "a\x01_1MB.hex")},
      {"field too long", with("Readme", std::string(200, 'r') + ".txt")},
      {"image is the readme", with("Image", "readme.txt")},
      {"names the signature", with("Readme", package::kSignatureEntry)},
      {"too large", text + std::string(package::kMaxManifestBytes, ';')},
  };
  for (const auto& [what, t] : bad) {
    SCOPED_TRACE(what);
    error.clear();
    EXPECT_FALSE(package::ParseManifest(t, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(PackageSigningTest, CommandLineImageRules) {
  const std::string hex = (root_ / "Kervo_2_1_1MB.hex").string();
  const std::string hex_sha = package::Sha256Hex(kHex);
  cli::ImagePolicy required;
  required.trust = Trust();
  required.trust.require_signed = true;
  required.trust.required_by = "--require-signed";
  cli::ImagePolicy pinned;
  pinned.trust = Trust();
  pinned.expect_sha256 = hex_sha;
  cli::ImagePolicy other_pin = pinned;
  other_pin.expect_sha256 = std::string(64, '0');
  const std::string signed_pkg = Pack(Input(&vendor_.secret));
  struct Case {
    const char* what;
    std::string file;
    const cli::ImagePolicy* policy;
    std::string error;  // part of it; "" for ok
  };
  const std::vector<Case> cases = {
      {"HEX file, nothing required", hex, &pinned, ""},
      {"HEX file, signature required", hex, &required, "is not signed (only a package carries a signature)"},
      {"signed package, signature required", signed_pkg, &required, ""},
      {"signed package, pinned image", signed_pkg, &pinned, ""},
      {"another image pinned", signed_pkg, &other_pin, "not the expected " + std::string(64, '0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const cli::ImageSource image(c.file, *c.policy);
    if (c.error.empty()) {
      EXPECT_TRUE(image.ok()) << image.error();
      EXPECT_EQ(image.image_sha256(), hex_sha);
    } else {
      EXPECT_NE(image.error().find(c.error), std::string::npos) << image.error();
    }
  }
}

}  // namespace
