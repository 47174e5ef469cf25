// Packages as a vendor and a line use them: firmlift-cli's keygen, pack,
// info and the image rules of flash, and Firmlift's unattended run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "chain_image.h"
#include "chain_program.h"
#include "chain_support.h"
#include "updater/package/package_writer.h"
#include "updater/package/signing.h"

namespace fs = std::filesystem;
using chain::ScratchProgram;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The steps build on each other: the key pair signs a package, the package is refused until the
// public key is in the user's key folder, and the same file then passes info and flash. Exit code
// 1 stands for arguments refused as such, like a key name with a path in it, and 5 for a refusal
// over what the files are or hold.
TEST(CliPackage, KeygenPackInfoAndTheFlashRules) {
  ScratchProgram program("cli_package", true, "firmlift-cli");
  const fs::path work = program.dir() / "work";
  fs::create_directories(work);
  const fs::path hex = work / "Kervo_3_1MB.hex";
  chain::WriteHex(chain::VersionedImage({3, 0, 0}), hex);
  std::ofstream(work / "readme.txt") << "Version 3\n";
  // The configuration folder lies in the scratch directory, so keys the real user trusts cannot
  // change the results.
  const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", (program.dir() / "home/config").string()}};
  const auto cli = [&](std::vector<std::string> args) { return program.Run(args, env, 60); };

  // A key pair; the secret half only for its owner, never overwritten.
  ASSERT_EQ(cli({"keygen", "acme", "--dir", work.string()}).exit_code, 0);
  struct stat st {};
  ASSERT_EQ(::stat((work / "acme.key").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(cli({"keygen", "acme", "--dir", work.string()}).exit_code, 5);
  EXPECT_EQ(cli({"keygen", "../evil"}).exit_code, 1);

  const std::string signed_dup = (work / "signed.dup").string();
  const std::string plain_dup = (work / "plain.dup").string();
  const std::vector<std::string> pack = {"pack", "--image", hex.string(), "--readme", (work / "readme.txt").string(),
                                         "--version", "3.0.0", "--date", "2026-04-01"};
  // The base arguments are taken by value, so pack and flash stay unchanged and can be extended
  // again. The additions go to the end, with the package path last.
  auto with = [](std::vector<std::string> a, std::vector<std::string> more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  ASSERT_EQ(cli(with(pack, {"--key", (work / "acme.key").string(), signed_dup})).exit_code, 0);
  ASSERT_EQ(cli(with(pack, {plain_dup})).exit_code, 0);
  // The public half cannot sign. Attempts that must fail get output names of their own, so they
  // cannot disturb the two good packages.
  EXPECT_EQ(cli(with(pack, {"--key", (work / "acme.pub").string(), plain_dup + "2"})).exit_code, 5);
  // A manifest naming another version than the image's record is not made.
  std::vector<std::string> newer = pack;
  // Index 6 is the value behind "--version"; inserting an argument before it in pack would move
  // it.
  newer[6] = "3.1.0";
  const chain::ProgramRun mismatch = cli(with(newer, {plain_dup + "3"}));
  EXPECT_EQ(mismatch.exit_code, 5);
  EXPECT_TRUE(Has(mismatch.err, "names version 3.1.0, but its image carries version 3.0.0")) << mismatch.err;
  EXPECT_FALSE(fs::exists(plain_dup + "3"));

  // Nobody trusts "acme" yet; then the user's key folder does.
  chain::ProgramRun info = cli({"info", signed_dup});
  EXPECT_EQ(info.exit_code, 5);
  EXPECT_TRUE(Has(info.err, "signed by the key \"acme\", which this computer does not trust")) << info.err;
  fs::create_directories(program.dir() / "home/config/firmlift/keys");
  // Every cli call is a new process, so the copied key counts from the next call on. The package
  // itself is not touched: trust is all that changes between the two info runs.
  fs::copy_file(work / "acme.pub", program.dir() / "home/config/firmlift/keys/acme.pub");
  info = cli({"info", signed_dup, "--require-signed"});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  EXPECT_TRUE(Has(info.out, "version 3.0")) << info.out;
  EXPECT_TRUE(Has(info.out, "Signature: signed by acme")) << info.out;
  // The hash is taken over the HEX file, not the package. The flash run below pins the same value,
  // so "--expect-sha256" is about the image inside.
  const std::string sha = *package::Sha256OfFile(hex.string());
  EXPECT_TRUE(Has(info.out, "Image SHA-256: " + sha)) << info.out;

  info = cli({"info", plain_dup});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  EXPECT_TRUE(Has(info.out, "Signature: not signed")) << info.out;
  // The same unsigned package passed a moment ago; it is the option that turns the missing
  // signature into a refusal.
  info = cli({"info", plain_dup, "--require-signed"});
  EXPECT_EQ(info.exit_code, 5);
  EXPECT_TRUE(Has(info.err, "it is not signed, and --require-signed allows only signed packages")) << info.err;

  // flash: a pinned image runs, another is refused before the device is touched.
  const std::vector<std::string> flash = {"flash", "--port", "COM3", "--no-search", "--json"};
  const chain::ProgramRun pinned = cli(with(flash, {"--expect-sha256", sha, signed_dup}));
  EXPECT_EQ(pinned.exit_code, 0) << pinned.out << pinned.err;
  // The result says which firmware and who signed it.
  EXPECT_TRUE(Has(pinned.out, "\"package_signature\":\"signed by acme\"")) << pinned.out;
  EXPECT_TRUE(Has(pinned.out, "\"package_version\":\"3.0.0\"")) << pinned.out;
  // 64 digits are a well-formed hash that does not match, so the image is refused with 5. The
  // three digits further down are no SHA-256 at all and end with 1 as a wrong argument.
  const chain::ProgramRun other = cli(with(flash, {"--expect-sha256", std::string(64, 'f'), signed_dup}));
  EXPECT_EQ(other.exit_code, 5);
  EXPECT_TRUE(Has(other.out, "not the expected ffff")) << other.out;
  EXPECT_EQ(cli(with(flash, {"--expect-sha256", "abc", signed_dup})).exit_code, 1);
  // A bare HEX file has no place for a signature, so the option refuses it as well.
  EXPECT_EQ(cli(with(flash, {"--require-signed", hex.string()})).exit_code, 5);
  // A package for the 1 MB Kervo is refused for the other memory variant.
  const chain::ProgramRun variant = cli(with(flash, {"--memory-variant", "0", signed_dup}));
  EXPECT_EQ(variant.exit_code, 5);
  EXPECT_TRUE(Has(variant.out, "it is for memory variant 1, and this update is for memory variant 0")) << variant.out;
}

// A package on the unattended command line: its image is flashed once the
// package passed; a refused one ends with 1 before the search, unpacking nothing.
TEST(FirmliftUnattendedPackage, SignedPackageFlashesAndRefusedOnesEndWithOne) {
  chain::Bench bench({});
  ASSERT_TRUE(bench.ok()) << bench.error();
  ScratchProgram program("unattended_package", false);
  fs::create_directories(program.dir() / "keys");
  // This program finds its trusted key in the keys folder beside it; the packages below are signed
  // with the matching secret key.
  fs::copy_file(fs::path(FIRMLIFT_PROGRAM_DIR) / "keys/demo.pub", program.dir() / "keys/demo.pub");
  const fs::path work = program.dir() / "work";
  fs::create_directories(work);
  const fs::path hex = work / "Kervo_4_1MB.hex";
  chain::WriteHex(chain::VersionedImage({4, 0, 0}), hex);
  std::ofstream(work / "readme.txt") << "Version 4\n";
  std::string error;
  const auto demo = chain::DemoSigningKey(&error);
  ASSERT_TRUE(demo) << error;
  // A null key makes an unsigned package. The key is passed as a pointer into demo, which has to
  // live through the calls. A failure is reported with EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  const auto make = [&](const std::string& name, const package::SecretKey* key, int variant) {
    package::PackInput in;
    in.image_file = hex.string();
    in.readme_file = (work / "readme.txt").string();
    in.version = "4.0.0";
    in.memory_variant = variant;
    in.key = key;
    const std::string out = (work / name).string();
    EXPECT_TRUE(package::WritePackage(out, in, &error)) << error;
    return out;
  };
  const std::string signed_dup = make("signed.dup", &*demo, 1);
  const std::string plain_dup = make("plain.dup", nullptr, 1);
  // Same image and same key as signed.dup; just the memory variant differs, so the signature
  // cannot be the reason for its refusal.
  const std::string small_dup = make("small.dup", &*demo, 0);
  // COM3 leads to a path that does not exist, so the refused runs have no way to the simulated
  // board.
  const std::map<std::string, std::string> no_device = {{"FIRMLIFT_COM_MAP", "COM3=/dev/null-no-such-port"}};

  struct Refused {
    const char* what;
    std::vector<std::string> args;
    std::string reason;
  };
  const std::vector<Refused> refused = {
      {"not signed, --require-signed", {"COM3", "1", plain_dup, "--require-signed"},
       "it is not signed, and --require-signed allows only signed packages"},
      {"HEX image, --require-signed", {"COM3", "1", hex.string(), "/no_debug", "--require-signed"},
       "only a package carries a signature"},
      {"package for the other memory variant", {"COM3", "1", small_dup},
       "it is for memory variant 0, and this update is for memory variant 1"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.what);
    const chain::ProgramRun run = program.Run(c.args, no_device, 60);
    // A refused package ends this program with 1, where firmlift-cli uses 5.
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, c.reason)) << run.err;
    EXPECT_FALSE(Has(run.out, "Searching for the Kervo...")) << run.out;
    // The folder has to exist as well: is_empty throws for a missing path.
    EXPECT_TRUE(fs::is_empty(program.dir() / "dup"));
  }

  const chain::ProgramRun run =
      program.Run({"COM3", "1", signed_dup, "--require-signed"}, {{"FIRMLIFT_COM_MAP", "COM3=" + bench.sim().DevicePath()}});
  // Fatal, because the output and flash checks below mean nothing after a failed run.
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "Firmware: Kervo 4.0.0 (1 MB, ")) << run.out;
  EXPECT_TRUE(Has(run.out, "signed by demo")) << run.out;
  // The image is built again from the same version, so this relies on VersionedImage giving the
  // same bytes each time.
  EXPECT_EQ(bench.CompareFlash(chain::VersionedImage({4, 0, 0})), "");
}

}  // namespace
