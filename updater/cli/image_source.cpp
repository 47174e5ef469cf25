/*
 * Turns a file name into the path of an image that met the policy, in two passes run by the
 * constructor. Load finds the HEX file or unpacks the package; Check runs only if Load left no
 * error, and records the image's hash and version. Failure is nothing but a text in error_, so a
 * caller must ask ok() before using the path. A non-empty dir_ marks a package and also tells the
 * destructor what to delete.
 */
#include "updater/cli/image_source.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <system_error>

#include "updater/package/firmware_package.h"
#include "updater/package/signing.h"

namespace fs = std::filesystem;

namespace cli {

bool IsPackageName(const std::string& file) {
  std::string ext = fs::path(file).extension().string();
  // toupper is undefined for negative values, which a plain char can hold, hence the cast;
  // "fw.dup" and "fw.Dup" both match.
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext == ".DUP";
}

ImageSource::ImageSource(const std::string& file, const ImagePolicy& policy) {
  Load(file, policy);
  if (ok()) Check(file, policy);
}

void ImageSource::Check(const std::string& file, const ImagePolicy& policy) {
  // A plain HEX file never passes through Unpack, where a package meets the trust settings, so a
  // demand for a signature is applied to it here.
  if (!from_package() && policy.trust.require_signed) {
    error_ = file + " is refused: " + package::UnsignedImageRefusal(policy.trust);
    return;
  }
  const auto sha = package::Sha256OfFile(hex_path_);
  if (!sha) {
    error_ = "cannot read " + hex_path_;
    return;
  }
  image_sha256_ = *sha;
  if (verdict_.image_version) {
    image_version_ = *verdict_.image_version;
  } else {
    // A version that cannot be read is no failure: it is kept as kMissing with the reason, and
    // ok() stays true.
    std::string read_error;
    const auto version = package::ReadImageVersion(hex_path_, &read_error);
    image_version_ = version ? *version : package::ImageVersion{package::RecordState::kMissing, {}, read_error};
  }
  if (!policy.expect_sha256.empty() && *sha != policy.expect_sha256)
    error_ = "the image's SHA-256 is " + *sha + ", not the expected " + policy.expect_sha256;
}

void ImageSource::Load(const std::string& file, const ImagePolicy& policy) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = "no such file: " + file;
    return;
  }
  if (!IsPackageName(file)) {
    hex_path_ = file;
    return;
  }
  std::error_code ec;
  std::string pattern = (fs::temp_directory_path(ec) / "firmlift-package-XXXXXX").string();
  if (ec || ::mkdtemp(pattern.data()) == nullptr) {
    error_ = "cannot create a folder to unpack " + file;
    return;
  }
  // Set only after mkdtemp has made the folder, so the destructor cannot remove a path this object
  // did not create.
  dir_ = pattern + "/";
  package::FirmwarePackage pkg(dir_);
  pkg.SetTrust(policy.trust, policy.expect);
  const package::PackageStatus status = pkg.Unpack(file);
  // Copied before the status is looked at, so verdict() also describes a package that was refused.
  verdict_ = pkg.verdict();
  switch (status) {
    case package::PackageStatus::kReady:
      hex_path_ = pkg.image();
      readme_ = pkg.Readme();
      return;
    case package::PackageStatus::kCouldNotOpen: error_ = "cannot unpack " + file + ": " + pkg.error(); return;
    case package::PackageStatus::kNotUsable:
      error_ = file + " is no firmware package (an archive of an image and a readme): " + pkg.error();
      return;
    case package::PackageStatus::kRefused: error_ = file + " is refused: " + pkg.error(); return;
  }
}

ImageSource::~ImageSource() {
  if (dir_.empty()) return;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

}  // namespace cli
