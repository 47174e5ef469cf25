// Any bytes as a manifest, a signature, a key file and a whole package: the
// parsers end with a result, what they accept writes back the same, and the
// package check never accepts a signature it cannot verify.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "updater/package/manifest.h"
#include "updater/package/package_check.h"
#include "updater/package/signing.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder with one trusted key, for the whole run.
struct Scratch {
  Scratch() {
    char tmpl[] = "/tmp/flfuzzsigXXXXXX";
    if (::mkdtemp(tmpl) == nullptr || !package::CryptoReady()) std::abort();
    root = tmpl;
    fs::create_directories(root / "keys");
    // A fixed key, so that runs repeat.
    unsigned char seed[crypto_sign_SEEDBYTES] = {1, 2, 3};
    package::SecretKey secret;
    secret.FromSeed(seed, &key);
    key.name = "fuzz";
    std::ofstream(root / "keys" / "fuzz.pub") << package::FormatPublicKey(key);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
  package::PublicKey key;
} scratch;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (const auto m = package::ParseManifest(text, &error)) {
    const std::string again = package::FormatManifest(*m);
    const auto back = package::ParseManifest(again, &error);
    if (!back || package::FormatManifest(*back) != again) std::abort();
  }
  if (const auto sig = package::ParseSignature(text, &error)) package::VerifySignature(text, *sig, scratch.key);
  if (const auto pub = package::ParsePublicKey(text, &error)) {
    if (package::ParsePublicKey(package::FormatPublicKey(*pub), &error)->key != pub->key) std::abort();
  }
  package::ParseSecretKey(text, &error);

  const fs::path file = scratch.root / "input.dup";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  package::TrustSettings trust;
  trust.key_dirs = {(scratch.root / "keys").string()};
  const package::PackageVerdict v = package::CheckPackage(file.string(), trust, {});
  if (v.refused == v.reason.empty()) std::abort();
  if (v.is_signed && (v.refused || v.signer != "fuzz" || !v.manifest)) std::abort();
  return 0;
}
