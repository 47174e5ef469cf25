#pragma once
// Checking a package before anything of it is written: its manifest, the
// signature over it, the device it is for and the hashes of its files, all
// read from the archive itself.
#include <optional>
#include <string>

#include "updater/package/image_version.h"
#include "updater/package/manifest.h"
#include "updater/package/trust.h"

namespace package {

// What the caller is about to flash.
struct Expectation {
  std::string device = kDeviceName;
  int memory_variant = 1;
};

struct PackageVerdict {
  bool refused = false;
  std::string reason;  // why, in plain words, when refused
  // The archive could not be read at all; the unpack reports why.
  bool unreadable = false;
  std::optional<Manifest> manifest;  // absent for a package made before manifests
  bool is_signed = false;
  std::string signer;       // the trusted key's name
  std::string signer_file;  // the file it was trusted from
  // The image's own version record, read once the image is unpacked.
  std::optional<ImageVersion> image_version;
  // "signed by NAME" or "not signed"
  std::string SignatureState() const { return is_signed ? "signed by " + signer : "not signed"; }
};

PackageVerdict CheckPackage(const std::string& package_file, const TrustSettings& trust, const Expectation& expect);

// A bare HEX image carries no signature: why it is refused where signatures
// are required, else "".
std::string UnsignedImageRefusal(const TrustSettings& trust);

// After the unpack: the written image and readme still hash as the manifest
// says (the archive could have been swapped in between). Empty when they do.
std::string CheckUnpacked(const Manifest& m, const std::string& image_path, const std::string& readme_path);

}  // namespace package
