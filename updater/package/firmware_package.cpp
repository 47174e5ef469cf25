/*
 * Takes a package file from its check to a selected image. Unpack drops the earlier run, lets
 * CheckPackage judge the file, unpacks into a fresh folder and tests the contents; with a manifest
 * it also compares the unpacked files and the image's version record against it. Results stay in
 * verdict_, error_, files_ and image_, and the free functions word them for the user.
 */
#include "updater/package/firmware_package.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "updater/package/image_version.h"
#include "updater/package/package.h"

namespace package {
namespace {

// Why the unpacked files are no package; "" when they are one.
std::string ContentsProblem(const std::vector<std::string>& files) {
  const std::string image = SelectImage(files, "");
  const bool readme = !ReadmePath(files).empty();
  if (files.empty()) return "it is empty";
  if (image.empty()) return "it holds no firmware image (a file with \"_1MB\" in its name)";
  if (!readme) return "it holds no readme (a \".txt\" file)";
  // Reached only with an image and a readme found, so a count such as 3 means extra files.
  if (files.size() != 2)
    return "it holds " + std::to_string(files.size()) + " files instead of the firmware image and the readme";
  return "";
}

}  // namespace

std::string CouldNotOpenText(const std::string& package_file, const std::string& reason) {
  return std::string(kCouldNotOpenText) + "\r\n" + std::filesystem::path(package_file).filename().string() + ": " +
         reason + ".";
}

std::string RefusedText(const std::string& package_file, const std::string& reason) {
  return "The firmware package " + std::filesystem::path(package_file).filename().string() +
         " cannot be used: " + reason + "\r\nAsk its supplier for an intact package.";
}

std::string PackageLine(const PackageVerdict& verdict) {
  std::string what = verdict.manifest ? ManifestSummary(*verdict.manifest) : "version unknown";
  // The image's own version is shown only without a manifest, whose summary otherwise names the
  // package.
  if (!verdict.manifest && verdict.image_version) what += ", image " + ImageVersionText(*verdict.image_version);
  return "Firmware: " + what + ", " + verdict.SignatureState();
}

FirmwarePackage::FirmwarePackage(std::string dup_dir) : dup_dir_(std::move(dup_dir)) {
  if (!dup_dir_.empty() && dup_dir_.back() != '/') dup_dir_ += '/';
}

PackageStatus FirmwarePackage::Unpack(const std::string& package_file) {
  // Must come before files_ and unpack_dir_ are overwritten, or the earlier folder could no longer
  // be found for removal.
  DeleteFiles();
  image_.clear();
  verdict_ = CheckPackage(package_file, trust_, expect_);
  if (verdict_.refused) {
    error_ = verdict_.reason;
    return PackageStatus::kRefused;
  }
  // A folder of its own, so that no file of the user's in the package folder
  // is overwritten or removed.
  std::string dir = dup_dir_ + ".unpack-XXXXXX";
  // mkdtemp replaces the six X in dir's own buffer, so dir holds the real folder name only after
  // this call.
  if (::mkdtemp(dir.data()) == nullptr) {
    error_ = "the package folder " + dup_dir_ + " cannot be written";
    return PackageStatus::kCouldNotOpen;
  }
  // Recorded before unpacking, so DeleteFiles can also remove the folder of an unpack that fails
  // halfway.
  unpack_dir_ = dir + "/";
  UnpackResult r = package::Unpack(package_file, unpack_dir_);
  // Taken over even when r.ok is false, so that DeleteFiles knows the files listed by a failed
  // unpack.
  files_ = std::move(r.files);
  error_ = std::move(r.error);
  if (!r.ok) {
    if (r.not_archive) error_ = "it is no firmware package (a zip archive)";
    return r.not_archive ? PackageStatus::kNotUsable : PackageStatus::kCouldNotOpen;
  }
  error_ = ContentsProblem(files_);
  if (!error_.empty()) return PackageStatus::kNotUsable;
  image_ = SelectImage(files_, "");
  std::string read_error;
  // An unreadable record refuses the package only when there is a manifest to compare it with;
  // otherwise image_version just stays empty.
  verdict_.image_version = ReadImageVersion(image_, &read_error);
  if (verdict_.manifest) {
    error_ = CheckUnpacked(*verdict_.manifest, image_, ReadmePath(files_));
    // The manifest's version is what the user is told; the record is what
    // the device will run. They must be one.
    if (error_.empty())
      error_ = verdict_.image_version ? ManifestVersionMismatch(verdict_.manifest->version, *verdict_.image_version)
                                      : "its image's version record cannot be read: " + read_error + ".";
    if (!error_.empty()) {
      image_.clear();
      return PackageStatus::kRefused;
    }
  }
  return PackageStatus::kReady;
}

PackageStatus FirmwarePackage::Prepare(const std::string& package_file) {
  const PackageStatus status = Unpack(package_file);
  // error_ and verdict_ survive this, so the caller can still show the reason. image_ is already
  // empty on each return other than kReady.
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
