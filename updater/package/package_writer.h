#pragma once
// Making a package: the image, the readme, their manifest and, with a key,
// the signature over it, in one zip archive.
#include <string>

#include "updater/package/manifest.h"
#include "updater/package/signing.h"

namespace package {

struct PackInput {
  std::string image_file;   // its name must hold "_1MB"
  std::string readme_file;  // its name must hold ".txt"
  std::string device = kDeviceName;
  int memory_variant = 1;
  std::string version;
  std::string release_date;      // YYYY-MM-DD; today (UTC) when empty
  const SecretKey* key = nullptr;  // signs the manifest when given
};

// Writes the package to `out` (replacing it only once complete). The
// manifest it wrote goes to `manifest` when asked for. False with `error`.
bool WritePackage(const std::string& out, const PackInput& in, std::string* error, Manifest* manifest = nullptr);

}  // namespace package
