/*
 * Decides whether a firmware package may be used, and why not. CheckPackage opens the archive,
 * sorts its entries with ListEntries and then takes one of two paths: a package without a manifest
 * is judged by its file names, one with a manifest by its signature, target, names and hashes in
 * turn. A PackageVerdict passes by value through the steps, each of which fills it in or turns it
 * into a refusal. The signature covers just the manifest, and the manifest's hashes cover the
 * files, so both links must hold. CheckUnpacked repeats the hash test on the unpacked files.
 */
#include "updater/package/package_check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <set>

#include "updater/package/package.h"
#include "updater/package/zip_handles.h"

namespace package {
namespace {

// Streams one entry into `sink`, at most `limit` bytes; false with `error`
// set when it cannot be read whole or is longer.
template <typename Sink>
bool ReadEntry(zip_t* zip, zip_uint64_t index, uint64_t limit, std::string* error, Sink sink) {
  ZipFilePtr file(zip_fopen_index(zip, index, 0));
  if (!file) {
    *error = zip_strerror(zip);
    return false;
  }
  std::array<char, 64 * 1024> buffer;
  uint64_t total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
    if (n < 0) {
      *error = zip_file_strerror(file.get());
      return false;
    }
    // Zero marks the end of the entry. An entry of exactly `limit` bytes gets here and is
    // accepted.
    if (n == 0) return true;
    total += static_cast<uint64_t>(n);
    // Counts the bytes really unpacked, not a size the archive states, and does so before the sink
    // sees them. With a limit of 4096, a first read of 5000 bytes fails and nothing is passed on.
    if (total > limit) {
      *error = "larger than " + std::to_string(limit) + " bytes";
      return false;
    }
    sink(buffer.data(), static_cast<size_t>(n));
  }
}

// Holds the whole entry in memory, which the limit of 4096 bytes keeps small. It serves the
// manifest and the signature; the image and readme are streamed instead.
std::optional<std::string> ReadSmallEntry(zip_t* zip, zip_uint64_t index, std::string* error) {
  std::string text;
  if (!ReadEntry(zip, index, kMaxManifestBytes, error, [&](const char* d, size_t n) { text.append(d, n); }))
    return std::nullopt;
  return text;
}

// Keeps what earlier steps found, such as the manifest or warnings, and adds the refusal. Consent
// is cleared because CheckUnsigned may have asked for it before a later check failed, and a
// refused package must not be offered for consent.
PackageVerdict Refuse(PackageVerdict v, Refusal kind, std::string reason) {
  v.refused = true;
  v.refusal = kind;
  v.reason = std::move(reason);
  v.needs_consent = false;
  return v;
}

// Sorts an archive's entries by their role. When `problem` is set the listing stopped early, so
// the other members may be incomplete and must not be judged.
struct Entries {
  std::optional<zip_uint64_t> manifest, signature;
  std::vector<std::pair<zip_uint64_t, std::string>> files;  // everything else that is not a folder
  std::string problem;  // an entry the unpack could not write safely
};

// An entry name for a message: a long one is cut.
std::string Shown(const std::string& name) {
  constexpr size_t kShown = 80;
  return name.size() <= kShown ? name : name.substr(0, kShown) + "...";
}

Entries ListEntries(zip_t* zip) {
  Entries e;
  std::set<std::string> paths;  // where the files land, lower-cased
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count && e.problem.empty(); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(zip, index, 0);
    if (name == nullptr) {
      e.problem = "its entry " + std::to_string(i) + " has no readable name.";
      break;
    }
    const std::string n = name;
    // Takes the first entry of exactly this name. A second one falls through to the ordinary
    // files, where CheckContents refuses it, since a manifest cannot list its own name.
    if (n == kManifestEntry && !e.manifest) {
      e.manifest = index;
      continue;
    }
    if (n == kSignatureEntry && !e.signature) {
      e.signature = index;
      continue;
    }
    bool is_dir = false;
    std::string why;
    const auto parts = EntryParts(n, &is_dir, &why);
    if (!parts) {
      e.problem = "its entry \"" + Shown(n) + "\" " + why + ".";
      break;
    }
    // Folders are left out, so they do not count towards the two files a package holds.
    if (is_dir) continue;
    std::string path;
    // Builds one key for each target path. "Docs\a.txt" and "docs/A.TXT" both become
    // "/DOCS/A.TXT", so the second insert fails; on a file system that ignores case, one would
    // overwrite the other.
    for (const std::string& p : *parts) path += "/" + UpperPath(p);
    if (!paths.insert(path).second) {
      e.problem = "it holds " + Shown(n) + " twice (names that differ only in case or in the way a folder is written).";
      break;
    }
    e.files.emplace_back(index, n);
  }
  return e;
}

// The last entry whose upper-cased name holds `marker`.
const std::string* LastWith(const Entries& entries, const char* marker) {
  // Points into `entries.files`, so the result lives no longer than the list. It stays null when
  // no name matches.
  const std::string* found = nullptr;
  for (const auto& f : entries.files)
    if (UpperPath(f.second).find(marker) != std::string::npos) found = &f.second;
  return found;
}

// A package made before manifests: one image and one readme, chosen by name.
PackageVerdict CheckLayout(PackageVerdict v, const Entries& entries) {
  const std::string* image = LastWith(entries, kImageMarker);
  const std::string* readme = LastWith(entries, kReadmeMarker);
  if (entries.files.empty()) return Refuse(std::move(v), Refusal::kLayout, "it is empty.");
  if (image == nullptr)
    return Refuse(std::move(v), Refusal::kLayout, "it holds no firmware image (a file with \"_1MB\" in its name).");
  if (readme == nullptr) return Refuse(std::move(v), Refusal::kLayout, "it holds no readme (a \".txt\" file).");
  // One name can carry both markers: with "a_1MB.txt" and "b.bin", both pointers lead to the first
  // entry. The count alone would let that pass, so the pointers are compared too.
  if (entries.files.size() != 2 || image == readme)
    return Refuse(std::move(v), Refusal::kLayout,
                  "it holds " + std::to_string(entries.files.size()) +
                      " files instead of the firmware image and the readme.");
  v.image_entry = *image;
  v.readme_entry = *readme;
  return v;
}

// The signature over `manifest_text`, against the trusted keys.
PackageVerdict CheckSignature(PackageVerdict v, zip_t* zip, zip_uint64_t sig_index, const std::string& manifest_text,
                              const TrustSettings& trust) {
  std::string error;
  const auto sig_text = ReadSmallEntry(zip, sig_index, &error);
  // If the entry could not be read, parsing is skipped and `error` still holds the reason from the
  // read.
  const auto sig = sig_text ? ParseSignature(*sig_text, &error) : std::nullopt;
  if (!sig)
    return Refuse(std::move(v), Refusal::kDamaged,
                  "its signature is damaged" + (error.empty() ? "" : " (" + error + ")") + ".");
  bool known = false;
  // Several trusted keys may share a name, so the search goes on after one that does not verify.
  // The name merely selects candidates; the signature must verify before the signer is recorded.
  for (const TrustedKey& k : LoadTrustedKeys(trust.key_dirs, &v.warnings)) {
    if (k.key.name != sig->key_name) continue;
    known = true;
    // Verifies the manifest's text as read from the archive, not a version formatted again from
    // the parsed fields, which could differ in bytes.
    if (VerifySignature(manifest_text, *sig, k.key)) {
      v.is_signed = true;
      v.signer = k.key.name;
      v.signer_file = k.file;
      return v;
    }
  }
  // Separates two failures: no trusted key has this name, or a key has it but the signature does
  // not fit. In the first case the warnings from loading the keys are added, as a key file that
  // was skipped may be the cause.
  if (!known) {
    std::string skipped;
    for (std::string w : v.warnings) {
      // Works on a copy, so the warnings in the verdict keep their spelling. The cast is needed
      // because toupper is undefined for negative char values.
      w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
      skipped += " " + w;
    }
    return Refuse(std::move(v), Refusal::kUntrusted,
                  "it is signed by the key \"" + sig->key_name +
                      "\", which this computer does not trust (no such key in a trusted key folder)." + skipped);
  }
  return Refuse(std::move(v), Refusal::kDamaged,
                "its signature does not match: the package was altered after \"" + sig->key_name + "\" signed it.");
}

// A package without a signature, by the front end's rule.
PackageVerdict CheckUnsigned(PackageVerdict v, const TrustSettings& trust) {
  // Tested before the front end's own choice, so a demand for signed packages overrides even
  // kAllow.
  if (trust.require_signed)
    return Refuse(std::move(v), Refusal::kUnsigned,
                  "it is not signed, and " + trust.required_by + " allows only signed packages.");
  switch (trust.unsigned_packages) {
    case UnsignedPackages::kAllow: return v;
    // Asking is not a refusal: the remaining checks still run, and the caller has to obtain
    // consent afterwards.
    case UnsignedPackages::kAsk: v.needs_consent = true; return v;
    case UnsignedPackages::kRefuse: break;
  }
  return Refuse(std::move(v), Refusal::kUnsigned,
                "it is not signed: nothing shows who made it or that it is unchanged. Use it only if you got it from "
                "a source you trust, with --allow-unsigned.");
}

// The archive holds exactly the manifest's two files, with their hashes.
PackageVerdict CheckContents(PackageVerdict v, zip_t* zip, const Entries& entries) {
  const Manifest& m = *v.manifest;
  for (const ManifestFile* f : {&m.image, &m.readme}) {
    const auto count = std::count_if(entries.files.begin(), entries.files.end(),
                                     [&](const auto& e) { return e.second == f->name; });
    if (count != 1)
      return Refuse(std::move(v), Refusal::kDamaged,
                    count == 0 ? "it lacks " + f->name + ", which its manifest lists."
                               : "it holds " + f->name + " more than once.");
  }
  // The loop above has shown that both listed files are present once. This one refuses anything
  // beyond them and hashes each file as it streams, so the image is never held in memory as a
  // whole.
  for (const auto& [index, name] : entries.files) {
    // ParseManifest refuses equal names for image and readme, so a name cannot match both.
    const ManifestFile* f = name == m.image.name ? &m.image : name == m.readme.name ? &m.readme : nullptr;
    if (f == nullptr)
      return Refuse(std::move(v), Refusal::kDamaged, "it holds " + name + ", which its manifest does not list.");
    Sha256 hash;
    std::string error;
    if (!ReadEntry(zip, index, kMaxUnpackedBytes, &error, [&](const char* d, size_t n) { hash.Add(d, n); }))
      return Refuse(std::move(v), Refusal::kDamaged, name + " cannot be read from the package: " + error + ".");
    if (hash.HexDigest() != f->sha256)
      return Refuse(std::move(v), Refusal::kDamaged,
                    std::string(f == &m.image ? "the image " : "the readme ") + name +
                        " does not match its SHA-256 in the manifest: it was altered or damaged.");
  }
  v.image_entry = m.image.name;
  v.readme_entry = m.readme.name;
  return v;
}

}  // namespace

PackageVerdict CheckPackage(const std::string& package_file, const TrustSettings& trust, const Expectation& expect) {
  PackageVerdict v;
  // A policy error ends the check before the package file is opened.
  if (!trust.policy_error.empty()) return Refuse(std::move(v), Refusal::kPolicy, trust.policy_error + ".");
  if (!CryptoReady())
    return Refuse(std::move(v), Refusal::kDamaged, "the signature library cannot start (no random source).");
  int code = 0;
  ZipPtr zip(zip_open(package_file.c_str(), ZIP_RDONLY, &code));
  if (!zip) {
    // Sets no refusal and no reason on this path, so a caller has to test `unreadable` as well as
    // `refused`.
    v.unreadable = true;
    return v;
  }
  const Entries entries = ListEntries(zip.get());
  if (!entries.problem.empty()) return Refuse(std::move(v), Refusal::kLayout, entries.problem);
  if (!entries.manifest) {
    // A signature on its own means that the manifest it covers is gone, so the archive is not
    // taken for an unsigned package of the older kind.
    if (entries.signature) return Refuse(std::move(v), Refusal::kDamaged, "it holds a signature but no manifest.");
    v = CheckLayout(std::move(v), entries);
    // Returns a layout refusal as it is; otherwise CheckUnsigned could replace its reason or ask
    // for consent.
    return v.refused ? v : CheckUnsigned(std::move(v), trust);
  }
  std::string error;
  const auto manifest_text = ReadSmallEntry(zip.get(), *entries.manifest, &error);
  if (!manifest_text) return Refuse(std::move(v), Refusal::kDamaged, "its manifest cannot be read: " + error + ".");
  v.manifest = ParseManifest(*manifest_text, &error);
  if (!v.manifest) return Refuse(std::move(v), Refusal::kDamaged, "its manifest is damaged: " + error + ".");
  // Comes before the checks of target and contents, so the manifest's claims are used only once
  // its signature or the rule for unsigned packages has let it through.
  v = entries.signature ? CheckSignature(std::move(v), zip.get(), *entries.signature, *manifest_text, trust)
                        : CheckUnsigned(std::move(v), trust);
  if (v.refused) return v;
  const Manifest& m = *v.manifest;
  if (m.device != expect.device)
    return Refuse(std::move(v), Refusal::kWrongTarget,
                  "it is for the device \"" + m.device + "\", not for the " + expect.device + ".");
  if (m.memory_variant != expect.memory_variant)
    return Refuse(std::move(v), Refusal::kWrongTarget,
                  "it is for memory variant " + std::to_string(m.memory_variant) +
                      ", and this update is for memory variant " + std::to_string(expect.memory_variant) + ".");
  // The names are upper-cased first, so "fw_1mb.hex" meets the marker "_1MB". Even with a manifest
  // the files must carry the markers by which image and readme are recognised.
  if (UpperPath(m.image.name).find(kImageMarker) == std::string::npos ||
      UpperPath(m.readme.name).find(kReadmeMarker) == std::string::npos)
    return Refuse(std::move(v), Refusal::kLayout, "its manifest's image is not named *_1MB* or its readme not *.txt.");
  return CheckContents(std::move(v), zip.get(), entries);
}

// For a bare image file, which has no place for a signature. An empty result means no objection;
// `unsigned_packages` is not consulted here, so asking for consent is left to the caller.
std::string UnsignedImageRefusal(const TrustSettings& trust) {
  if (!trust.policy_error.empty()) return trust.policy_error + ".";
  if (!trust.require_signed) return "";
  return "it is not signed (only a package carries a signature), and " + trust.required_by +
         " allows only signed packages.";
}

// Unpack opens the package file by its path again, so the file could have changed since
// CheckPackage hashed its entries. Hashing the files on disk closes that gap; the result is empty
// when both match.
std::string CheckUnpacked(const Manifest& m, const std::string& image_path, const std::string& readme_path) {
  for (const auto& [f, path] : {std::pair{&m.image, image_path}, std::pair{&m.readme, readme_path}}) {
    const auto sha = Sha256OfFile(path);
    // A file that cannot be read gives no hash and is reported as changed too.
    if (!sha || *sha != f->sha256)
      return f->name + " changed while it was unpacked: the package file was replaced or damaged.";
  }
  return "";
}

}  // namespace package
