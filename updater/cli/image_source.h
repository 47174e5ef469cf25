#pragma once
// The image a command works on: a HEX file as given, or the image of a
// firmware package unpacked into a temporary folder (removed with the object).
#include <string>

#include "updater/package/package_check.h"

namespace cli {

// What an image must be to be used: signed when the trust asks for it, for
// this device, and (when given) exactly the image with this SHA-256.
struct ImagePolicy {
  package::TrustSettings trust;
  package::Expectation expect;
  std::string expect_sha256;  // lower-case hex; empty: any
};

class ImageSource {
 public:
  explicit ImageSource(const std::string& file, const ImagePolicy& policy = {});
  ~ImageSource();
  ImageSource(const ImageSource&) = delete;
  ImageSource& operator=(const ImageSource&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& hex_path() const { return hex_path_; }
  const std::string& readme() const { return readme_; }  // UTF-8; empty for a HEX file
  bool from_package() const { return !dir_.empty(); }
  // The package's manifest and signature state (empty for a HEX file).
  const package::PackageVerdict& verdict() const { return verdict_; }
  const std::string& image_sha256() const { return image_sha256_; }
  // The image's own version record (what the device will run), package or HEX.
  const package::ImageVersion& image_version() const { return image_version_; }

 private:
  void Load(const std::string& file, const ImagePolicy& policy);
  void Check(const std::string& file, const ImagePolicy& policy);

  std::string dir_, hex_path_, readme_, error_, image_sha256_;
  package::PackageVerdict verdict_;
  package::ImageVersion image_version_;
};

// Upper-cased extension ".DUP".
bool IsPackageName(const std::string& file);

}  // namespace cli
