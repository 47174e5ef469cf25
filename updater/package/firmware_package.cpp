#include "updater/package/firmware_package.h"

#include <stdlib.h>
#include <unistd.h>

#include "updater/package/package.h"

namespace package {
namespace {

std::string FileName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why the unpacked files are no package; "" when they are one.
std::string ContentsProblem(const std::vector<std::string>& files) {
  const std::string image = SelectImage(files, "");
  const bool readme = HasReadme(files);
  if (files.empty()) return "it is empty";
  if (image.empty()) return "it holds no firmware image (a file with \"_1MB\" in its name)";
  if (!readme) return "it holds no readme (a \".txt\" file)";
  if (files.size() != 2)
    return "it holds " + std::to_string(files.size()) + " files instead of the firmware image and the readme";
  return "";
}

}  // namespace

std::string RefusalText(const std::string& package_file, const std::string& reason) {
  return std::string(kCouldNotOpenText) + "\r\n" + FileName(package_file) + ": " + reason + ".";
}

FirmwarePackage::FirmwarePackage(std::string dup_dir) : dup_dir_(std::move(dup_dir)) {
  if (!dup_dir_.empty() && dup_dir_.back() != '/') dup_dir_ += '/';
}

PackageStatus FirmwarePackage::Unpack(const std::string& package_file) {
  DeleteFiles();
  image_.clear();
  // A folder of its own, so that no file of the user's in the package folder
  // is overwritten or removed.
  std::string dir = dup_dir_ + ".unpack-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    error_ = "the package folder " + dup_dir_ + " cannot be written";
    return PackageStatus::kCouldNotOpen;
  }
  unpack_dir_ = dir + "/";
  UnpackResult r = package::Unpack(package_file, unpack_dir_);
  files_ = std::move(r.files);
  error_ = std::move(r.error);
  if (!r.ok) {
    if (r.not_archive) error_ = "it is no firmware package (a zip archive)";
    return r.not_archive ? PackageStatus::kNotUsable : PackageStatus::kCouldNotOpen;
  }
  error_ = ContentsProblem(files_);
  if (!error_.empty()) return PackageStatus::kNotUsable;
  image_ = SelectImage(files_, "");
  return PackageStatus::kReady;
}

PackageStatus FirmwarePackage::Prepare(const std::string& package_file) {
  const PackageStatus status = Unpack(package_file);
  if (status != PackageStatus::kReady) DeleteFiles();
  return status;
}

void FirmwarePackage::DeleteFiles() {
  DeleteUnpacked(files_);
  files_.clear();
  if (!unpack_dir_.empty()) RemoveUnpackFolder(unpack_dir_);
  unpack_dir_.clear();
}

std::string FirmwarePackage::Readme() const { return ReadmeText(files_); }

}  // namespace package
