#include "updater/package/firmware_package.h"

#include "updater/package/package.h"

namespace package {

FirmwarePackage::FirmwarePackage(std::string dup_dir) : dup_dir_(std::move(dup_dir)) {}

PackageStatus FirmwarePackage::Unpack(const std::string& package_file) {
  UnpackResult r = package::Unpack(package_file, dup_dir_);
  files_ = std::move(r.files);
  error_ = std::move(r.error);
  image_ = package_file;
  // Something that is no archive at all holds no entries, which is not two.
  if (!r.ok) return r.not_archive ? PackageStatus::kNotUsable : PackageStatus::kCouldNotOpen;
  if (files_.size() != 2) return PackageStatus::kNotUsable;
  image_ = SelectImage(files_, image_);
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
