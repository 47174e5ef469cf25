/*
 * Implements the commands that make packages and signing keys, and the policy and report used when
 * an image is checked. Pack and Keygen each parse their own arguments, starting after the command
 * word, and create nothing until the arguments have passed; a mistake there ends in Usage, a
 * failure with files or keys in kExitSetup. ImagePolicyOf turns the options and trust settings
 * into the rules for an image, and PrintPackageState prints what an ImageSource found out.
 */
#include "updater/cli/package_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include "updater/cli/exit_codes.h"
#include "updater/package/package_writer.h"
#include "updater/package/signing.h"

namespace cli {
namespace {

const char* const kPackHelp =
    "usage: firmlift-cli pack --image IMAGE_1MB.hex --readme README.txt --version V\n"
    "                         [--device NAME] [--memory-variant 0|1] [--date YYYY-MM-DD]\n"
    "                         [--key NAME.key] OUT.dup\n"
    "\n"
    "Makes a firmware package: the image, the readme and a manifest naming the\n"
    "device (default Kervo), the memory variant (default 1, the 1 MB device), the\n"
    "version, the release date (default today) and the SHA-256 of both files.\n"
    "With --key the manifest is signed with that secret key (firmlift-cli keygen);\n"
    "Firmlift then shows \"signed by NAME\" where NAME's public key is trusted.\n"
    "docs/packages.md describes the format and how to ship a public key.\n";

const char* const kKeygenHelp =
    "usage: firmlift-cli keygen NAME [--dir FOLDER]\n"
    "\n"
    "Writes a new signing key pair into FOLDER (default the current folder):\n"
    "NAME.key, the secret half (readable only by you; sign with it, never ship\n"
    "it), and NAME.pub, the public half that computers trusting your packages put\n"
    "into a key folder. Existing files are not overwritten. NAME: letters, digits,\n"
    "'.', '-', '_'.\n";

// Returns the exit code so that a caller can report and leave in one statement.
int Usage(const std::string& message) {
  std::fprintf(stderr, "firmlift-cli: %s\n(firmlift-cli help pack, firmlift-cli help keygen)\n", message.c_str());
  return kExitUsage;
}

// Reads at most 4097 bytes, so a wrong path to a huge file costs little memory. The text is then
// cut to what was really read; nothing is returned only when the file cannot be opened.
std::optional<std::string> ReadSmall(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(4096 + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// Creates `path` with `mode`, never replacing a file that is there.
bool WriteNew(const std::string& path, const std::string& text, mode_t mode) {
  // O_EXCL makes the check for an existing file and its creation one step. The mode applies from
  // creation on, so a secret key is at no moment readable by others.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    std::fprintf(stderr, "firmlift-cli: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  size_t done = 0;
  // write may take only part of the text, so the loop continues from where it stopped; an error or
  // no progress ends it, and the count below shows the gap.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // close comes first in the condition so that it runs even after a short write; it can also
  // report a write error that had not shown before.
  const bool ok = ::close(fd) == 0 && done == text.size();
  if (!ok) std::fprintf(stderr, "firmlift-cli: cannot write %s\n", path.c_str());
  return ok;
}

// Parses NAME and --dir, makes the pair in memory, then writes the two files. --help wins as soon
// as it is reached, before the name is checked.
int Keygen(const std::vector<std::string>& args) {
  std::string name, dir = ".";
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kKeygenHelp, stdout);
      return kExitOk;
    }
    // An option in last place has no value, fails this test and ends up as an unexpected argument;
    // so does a second NAME.
    if (args[i] == "--dir" && i + 1 < args.size()) dir = args[++i];
    else if (name.empty() && !args[i].empty() && args[i][0] != '-') name = args[i];
    else return Usage("keygen: unexpected argument " + args[i]);
  }
  // The name becomes part of both file names, so it is checked before a key is made.
  if (!package::IsKeyName(name)) return Usage("keygen needs a NAME of letters, digits, '.', '-', '_'");
  if (!package::CryptoReady()) return Usage("the signature library cannot start");
  const package::KeyPair pair = package::GenerateKeyPair(name);
  const std::string base = dir + "/" + name;
  if (!WriteNew(base + ".key", pair.secret_text, 0600)) return kExitSetup;
  // Half a pair must not stay behind: without the unlink, the leftover .key would make WriteNew
  // refuse the next try with the same name.
  if (!WriteNew(base + ".pub", package::FormatPublicKey(pair.pub), 0644)) {
    ::unlink((base + ".key").c_str());
    return kExitSetup;
  }
  std::printf("secret key %s.key (keep it to yourself)\npublic key %s.pub (ship it)\n", base.c_str(), base.c_str());
  return kExitOk;
}

// Collects the inputs, loads the secret key if one is named, and leaves the building of the
// package to WritePackage, which also hands back the manifest for the closing line.
int Pack(const std::vector<std::string>& args) {
  package::PackInput in;
  std::string out, key_file;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Guards each args[++i] below; an option without its value falls through to the usage error.
    const bool has_value = i + 1 < args.size();
    if (a == "--help" || a == "-h") {
      std::fputs(kPackHelp, stdout);
      return kExitOk;
    }
    if (a == "--image" && has_value) in.image_file = args[++i];
    else if (a == "--readme" && has_value) in.readme_file = args[++i];
    else if (a == "--version" && has_value) in.version = args[++i];
    else if (a == "--device" && has_value) in.device = args[++i];
    else if (a == "--date" && has_value) in.release_date = args[++i];
    else if (a == "--key" && has_value) key_file = args[++i];
    else if (a == "--memory-variant" && has_value) {
      const std::string& v = args[++i];
      if (v != "0" && v != "1") return Usage("--memory-variant is 0 or 1");
      in.memory_variant = v == "1" ? 1 : 0;
    } else if (out.empty() && !a.empty() && a[0] != '-') {
      out = a;
    } else {
      return Usage("pack: unexpected argument " + a);
    }
  }
  // Only these four are required; device, date and memory variant keep the values PackInput starts
  // with.
  if (in.image_file.empty() || in.readme_file.empty() || in.version.empty() || out.empty())
    return Usage("pack needs --image, --readme, --version and the package to write");
  // Declared outside the block because in.key points into it and must stay valid until
  // WritePackage returns.
  std::optional<package::SecretKey> key;
  if (!key_file.empty()) {
    std::string error;
    const auto text = ReadSmall(key_file);
    // The parser sets error only if there was text to parse, which is why the message below picks
    // its reason by text.
    if (text) key = package::ParseSecretKey(*text, &error);
    if (!key) {
      std::fprintf(stderr, "firmlift-cli: %s is no secret key: %s\n", key_file.c_str(),
                   text ? error.c_str() : "cannot read it");
      return kExitSetup;
    }
    in.key = &*key;
  }
  std::string error;
  package::Manifest m;
  if (!package::WritePackage(out, in, &error, &m)) {
    std::fprintf(stderr, "firmlift-cli: %s\n", error.c_str());
    return kExitSetup;
  }
  std::printf("%s: %s, %s\n", out.c_str(), package::ManifestSummary(m).c_str(),
              key ? ("signed with the key \"" + key->name + "\"").c_str() : "not signed");
  return kExitOk;
}

}  // namespace

bool IsPackageCommand(const std::string& word) { return word == "pack" || word == "keygen"; }

// Expects a word that IsPackageCommand accepted: args must not be empty, and anything but "pack"
// runs Keygen.
int RunPackageCommand(const std::vector<std::string>& args) {
  return args.front() == "pack" ? Pack(args) : Keygen(args);
}

// Reads the machine's trust settings, then builds the policy through the overload below, so both
// routes give the same rules.
ImagePolicy ImagePolicyOf(const Options& o, const std::string& program_dir) {
  return ImagePolicyOf(o, package::MachineTrust(program_dir, o.require_signed));
}

ImagePolicy ImagePolicyOf(const Options& o, const package::TrustSettings& trust) {
  ImagePolicy p;
  p.trust = trust;
  p.expect_sha256 = o.expect_sha256;
  // Lets the image check compare the memory variant with the one chosen in the options.
  p.expect.memory_variant = o.memory_variant;
  return p;
}

// Tells three cases apart: a bare HEX file, a package with a manifest and a package without one.
// The image's hash and version follow in each case.
void PrintPackageState(const ImageSource& image) {
  if (!image.from_package()) {
    std::printf("Signature: not signed (a HEX file, not a package)\n");
  } else if (const auto& m = image.verdict().manifest) {
    std::printf("Manifest:\n  device %s\n  memory variant %d\n  version %s\n  release date %s\n", m->device.c_str(),
                m->memory_variant, m->version.c_str(), m->release_date.c_str());
    std::printf("  image %s  SHA-256 %s (matches)\n", m->image.name.c_str(), m->image.sha256.c_str());
    std::printf("  readme %s  SHA-256 %s (matches)\n", m->readme.name.c_str(), m->readme.sha256.c_str());
    std::printf("Signature: %s", image.verdict().SignatureState().c_str());
    // The signer's key file is named only for a signed package.
    if (image.verdict().is_signed) std::printf(" (trusted by %s)", image.verdict().signer_file.c_str());
    std::printf("\n");
  } else {
    std::printf("Manifest: none (a package made before manifests)\nSignature: not signed\n");
  }
  std::printf("Image SHA-256: %s\n", image.image_sha256().c_str());
  const package::ImageVersion& v = image.image_version();
  if (v.valid()) std::printf("Image version: %s (its version record)\n", v.version.Text().c_str());
  else std::printf("Image version: none: %s; the Kervo will not start this image\n", v.detail.c_str());
}

}  // namespace cli
