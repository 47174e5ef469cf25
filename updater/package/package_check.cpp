#include "updater/package/package_check.h"

#include <algorithm>
#include <array>
#include <memory>

#include "updater/package/package.h"
#include "updater/package/zip_handles.h"

namespace package {
namespace {

// Streams one entry into `sink`, at most `limit` bytes; false when it cannot
// be read whole or is longer.
template <typename Sink>
bool ReadEntry(zip_t* zip, zip_uint64_t index, uint64_t limit, Sink sink) {
  ZipFilePtr file(zip_fopen_index(zip, index, 0));
  if (!file) return false;
  std::array<char, 64 * 1024> buffer;
  uint64_t total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) return true;
    total += static_cast<uint64_t>(n);
    if (total > limit) return false;
    sink(buffer.data(), static_cast<size_t>(n));
  }
}

std::optional<std::string> ReadSmallEntry(zip_t* zip, zip_uint64_t index) {
  std::string text;
  if (!ReadEntry(zip, index, kMaxManifestBytes, [&](const char* d, size_t n) { text.append(d, n); }))
    return std::nullopt;
  return text;
}

PackageVerdict Refuse(PackageVerdict v, std::string reason) {
  v.refused = true;
  v.reason = std::move(reason);
  return v;
}

struct Entries {
  std::optional<zip_uint64_t> manifest, signature;
  std::vector<std::pair<zip_uint64_t, std::string>> files;  // everything else that is not a folder
};

Entries ListEntries(zip_t* zip) {
  Entries e;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr) continue;  // the unpack refuses it with its reason
    const std::string n = name;
    const auto index = static_cast<zip_uint64_t>(i);
    if (n == kManifestEntry && !e.manifest) e.manifest = index;
    else if (n == kSignatureEntry && !e.signature) e.signature = index;
    else if (n.empty() || (n.back() != '/' && n.back() != '\\')) e.files.emplace_back(index, n);
  }
  return e;
}

// The signature over `manifest_text`, against the trusted keys.
PackageVerdict CheckSignature(PackageVerdict v, zip_t* zip, zip_uint64_t sig_index, const std::string& manifest_text,
                              const TrustSettings& trust) {
  std::string error;
  const auto sig_text = ReadSmallEntry(zip, sig_index);
  const auto sig = sig_text ? ParseSignature(*sig_text, &error) : std::nullopt;
  if (!sig) return Refuse(std::move(v), "its signature is damaged" + (error.empty() ? "" : " (" + error + ")") + ".");
  bool known = false;
  for (const TrustedKey& k : LoadTrustedKeys(trust.key_dirs)) {
    if (k.key.name != sig->key_name) continue;
    known = true;
    if (VerifySignature(manifest_text, *sig, k.key)) {
      v.is_signed = true;
      v.signer = k.key.name;
      v.signer_file = k.file;
      return v;
    }
  }
  if (!known)
    return Refuse(std::move(v), "it is signed by the key \"" + sig->key_name +
                                    "\", which this computer does not trust (no such key in the key folders).");
  return Refuse(std::move(v), "its signature does not match: the package was altered after \"" + sig->key_name +
                                  "\" signed it.");
}

// The archive holds exactly the manifest's two files, with their hashes.
PackageVerdict CheckContents(PackageVerdict v, zip_t* zip, const Entries& entries) {
  const Manifest& m = *v.manifest;
  for (const ManifestFile* f : {&m.image, &m.readme}) {
    const auto count = std::count_if(entries.files.begin(), entries.files.end(),
                                     [&](const auto& e) { return e.second == f->name; });
    if (count != 1)
      return Refuse(std::move(v), count == 0 ? "it lacks " + f->name + ", which its manifest lists."
                                             : "it holds " + f->name + " more than once.");
  }
  for (const auto& [index, name] : entries.files) {
    const ManifestFile* f = name == m.image.name ? &m.image : name == m.readme.name ? &m.readme : nullptr;
    if (f == nullptr) return Refuse(std::move(v), "it holds " + name + ", which its manifest does not list.");
    Sha256 hash;
    if (!ReadEntry(zip, index, kMaxUnpackedBytes, [&](const char* d, size_t n) { hash.Add(d, n); }))
      return Refuse(std::move(v), name + " cannot be read from the package: " + zip_strerror(zip) + ".");
    if (hash.HexDigest() != f->sha256)
      return Refuse(std::move(v), std::string(f == &m.image ? "the image " : "the readme ") + name +
                                      " does not match its SHA-256 in the manifest: it was altered or damaged.");
  }
  return v;
}

}  // namespace

PackageVerdict CheckPackage(const std::string& package_file, const TrustSettings& trust, const Expectation& expect) {
  PackageVerdict v;
  if (!CryptoReady()) return Refuse(std::move(v), "the signature library cannot start (no random source).");
  int code = 0;
  ZipPtr zip(zip_open(package_file.c_str(), ZIP_RDONLY, &code));
  if (!zip) {
    v.unreadable = true;
    return v;
  }
  const Entries entries = ListEntries(zip.get());
  const auto unsigned_verdict = [&](PackageVerdict u) {
    if (!trust.require_signed) return u;
    return Refuse(std::move(u), "it is not signed, and " + trust.required_by + " allows only signed packages.");
  };
  if (!entries.manifest) {
    if (entries.signature) return Refuse(std::move(v), "it holds a signature but no manifest.");
    return unsigned_verdict(std::move(v));
  }
  std::string error;
  const auto manifest_text = ReadSmallEntry(zip.get(), *entries.manifest);
  if (!manifest_text) return Refuse(std::move(v), "its manifest cannot be read or is too large.");
  v.manifest = ParseManifest(*manifest_text, &error);
  if (!v.manifest) return Refuse(std::move(v), "its manifest is damaged: " + error + ".");
  if (entries.signature) {
    v = CheckSignature(std::move(v), zip.get(), *entries.signature, *manifest_text, trust);
    if (v.refused) return v;
  } else {
    v = unsigned_verdict(std::move(v));
    if (v.refused) return v;
  }
  const Manifest& m = *v.manifest;
  if (m.device != expect.device)
    return Refuse(std::move(v), "it is for the device \"" + m.device + "\", not for the " + expect.device + ".");
  if (m.memory_variant != expect.memory_variant)
    return Refuse(std::move(v), "it is for memory variant " + std::to_string(m.memory_variant) +
                                    ", and this update is for memory variant " +
                                    std::to_string(expect.memory_variant) + ".");
  if (UpperPath(m.image.name).find("_1MB") == std::string::npos || UpperPath(m.readme.name).find(".TXT") == std::string::npos)
    return Refuse(std::move(v), "its manifest's image is not named *_1MB* or its readme not *.txt.");
  return CheckContents(std::move(v), zip.get(), entries);
}

std::string UnsignedImageRefusal(const TrustSettings& trust) {
  if (!trust.require_signed) return "";
  return "it is not signed (only a package carries a signature), and " + trust.required_by +
         " allows only signed packages.";
}

std::string CheckUnpacked(const Manifest& m, const std::string& image_path, const std::string& readme_path) {
  for (const auto& [f, path] : {std::pair{&m.image, image_path}, std::pair{&m.readme, readme_path}}) {
    const auto sha = Sha256OfFile(path);
    if (!sha || *sha != f->sha256)
      return f->name + " changed while it was unpacked: the package file was replaced or damaged.";
  }
  return "";
}

}  // namespace package
