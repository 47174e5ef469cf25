// Any bytes as a manifest, a signature, a key file and a whole package: the
// parsers end with a result, what they accept writes back the same, and a
// package the check accepts holds exactly what its manifest says, signed by
// the one trusted key when it is signed at all. A refused package is fine.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <zip.h>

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

// The SHA-256 of the entry named exactly `name`; "" when it cannot be read.
std::string EntrySha256(const fs::path& file, const std::string& name) {
  int code = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_RDONLY, &code);
  if (zip == nullptr) return "";
  std::string digest;
  if (zip_file_t* f = zip_fopen(zip, name.c_str(), 0)) {
    package::Sha256 hash;
    char buf[4096];
    zip_int64_t n = 0;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) hash.Add(buf, static_cast<size_t>(n));
    if (n == 0) digest = hash.HexDigest();
    zip_fclose(f);
  }
  zip_discard(zip);
  return digest;
}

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
  trust.unsigned_packages = package::UnsignedPackages::kAllow;
  const package::PackageVerdict v = package::CheckPackage(file.string(), trust, {});
  if (v.refused == v.reason.empty()) std::abort();
  if (v.refused || v.unreadable) return 0;
  if (v.is_signed && (v.signer != "fuzz" || !v.manifest)) std::abort();
  if (v.image_entry.empty() || v.readme_entry.empty() || v.image_entry == v.readme_entry) std::abort();
  if (const auto& m = v.manifest) {
    if (m->device != package::kDeviceName || m->memory_variant != 1) std::abort();
    if (v.image_entry != m->image.name || v.readme_entry != m->readme.name) std::abort();
    if (EntrySha256(file, m->image.name) != m->image.sha256 || EntrySha256(file, m->readme.name) != m->readme.sha256)
      std::abort();
  }
  return 0;
}
