#include "updater/package/firmware_package.h"

#include <filesystem>

#include "updater/package/package.h"

namespace package {

std::string RefusedText(const std::string& package_file, const std::string& reason) {
  return "The firmware package " + std::filesystem::path(package_file).filename().string() +
         " cannot be used: " + reason + "\r\nAsk its supplier for an intact package.";
}

std::string PackageLine(const PackageVerdict& verdict) {
  const std::string what = verdict.manifest ? ManifestSummary(*verdict.manifest) : "version unknown";
  return "Firmware: " + what + ", " + verdict.SignatureState();
}

FirmwarePackage::FirmwarePackage(std::string dup_dir) : dup_dir_(std::move(dup_dir)) {}

PackageStatus FirmwarePackage::Unpack(const std::string& package_file) {
  verdict_ = CheckPackage(package_file, trust_, expect_);
  if (verdict_.refused) {
    files_.clear();
    image_.clear();
    error_ = verdict_.reason;
    return PackageStatus::kRefused;
  }
  UnpackResult r = package::Unpack(package_file, dup_dir_);
  files_ = std::move(r.files);
  error_ = std::move(r.error);
  image_ = package_file;
  // Something that is no archive at all holds no entries, which is not two.
  if (!r.ok) return r.not_archive ? PackageStatus::kNotUsable : PackageStatus::kCouldNotOpen;
  if (files_.size() != 2) return PackageStatus::kNotUsable;
  image_ = SelectImage(files_, image_);
  if (verdict_.manifest) {
    error_ = CheckUnpacked(*verdict_.manifest, image_, ReadmePath(files_));
    if (!error_.empty()) {
      image_.clear();
      return PackageStatus::kRefused;
    }
  }
  return PackageStatus::kReady;
}

PackageStatus FirmwarePackage::Prepare(const std::string& package_file) {
  const PackageStatus status = Unpack(package_file);
  if (status != PackageStatus::kReady) DeleteFiles();
  return status;
}

void FirmwarePackage::DeleteFiles() const { DeleteUnpacked(files_); }

std::string FirmwarePackage::Readme() const { return ReadmeText(files_); }

}  // namespace package
