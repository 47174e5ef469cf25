#include "updater/package/firmware_package.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "updater/package/image_version.h"
#include "updater/package/package.h"

namespace package {
namespace {

// The unpacked file of an entry; "" when none.
std::string FileOf(const UnpackResult& r, const std::string& entry) {
  for (size_t i = 0; i < r.entries.size(); ++i)
    if (r.entries[i] == entry) return r.files[i];
  return "";
}

}  // namespace

std::string RefusalAdvice(Refusal kind) {
  switch (kind) {
    case Refusal::kUntrusted:
      return "Its key is not trusted on this computer. Trust it only if you know it is the maker's key: put the "
             "key's .pub file into a key folder (see the package documentation).";
    case Refusal::kUnsigned: return "Ask its supplier for a signed package.";
    case Refusal::kWrongTarget: return "Choose the package made for this device.";
    case Refusal::kPolicy: return "Ask the administrator of this computer to correct the policy file.";
    case Refusal::kLayout:
    case Refusal::kDamaged:
    case Refusal::kNone: break;
  }
  return "Ask its supplier for an intact package.";
}

std::string CouldNotOpenText(const std::string& package_file, const std::string& reason) {
  return std::string(kCouldNotOpenText) + "\r\n" + std::filesystem::path(package_file).filename().string() + ": " +
         reason + ".";
}

std::string RefusedText(const std::string& package_file, const std::string& reason, Refusal kind) {
  return "The firmware package " + std::filesystem::path(package_file).filename().string() +
         " cannot be used: " + reason + "\r\n" + RefusalAdvice(kind);
}

std::string PackageLine(const PackageVerdict& verdict) {
  std::string what = verdict.manifest ? ManifestSummary(*verdict.manifest) : "version unknown";
  if (!verdict.manifest && verdict.image_version) what += ", image " + ImageVersionText(*verdict.image_version);
  return "Firmware: " + what + ", " + verdict.SignatureState();
}

FirmwarePackage::FirmwarePackage(std::string dup_dir) : dup_dir_(std::move(dup_dir)) {
  if (!dup_dir_.empty() && dup_dir_.back() != '/') dup_dir_ += '/';
}

PackageStatus FirmwarePackage::Unpack(const std::string& package_file) {
  DeleteFiles();
  image_.clear();
  readme_.clear();
  verdict_ = {};
  error_ = PackageFileProblem(package_file);
  if (!error_.empty()) return PackageStatus::kCouldNotOpen;
  verdict_ = CheckPackage(package_file, trust_, expect_);
  refusal_ = verdict_.refusal;
  if (verdict_.refused) {
    error_ = verdict_.reason;
    return verdict_.refusal == Refusal::kLayout ? PackageStatus::kNotUsable : PackageStatus::kRefused;
  }
  // A folder of its own, so that no file of the user's in the package folder
  // is overwritten or removed.
  std::string dir = dup_dir_ + ".unpack-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    error_ = "the package folder " + dup_dir_ + " cannot be written";
    return PackageStatus::kCouldNotOpen;
  }
  unpack_dir_ = dir + "/";
  UnpackResult r = package::Unpack(package_file, unpack_dir_);
  files_ = r.files;
  error_ = std::move(r.error);
  if (!r.ok) {
    if (r.not_archive) error_ = "it is no firmware package (a zip archive)";
    return r.not_archive ? PackageStatus::kNotUsable : PackageStatus::kCouldNotOpen;
  }
  // Chosen by the entry names the check vouched for, never by the path the
  // files landed at.
  const std::string image = FileOf(r, verdict_.image_entry);
  readme_ = FileOf(r, verdict_.readme_entry);
  if (image.empty() || readme_.empty() || files_.size() != 2) {
    error_ = "it did not unpack into the firmware image and the readme it holds";
    refusal_ = Refusal::kLayout;
    return PackageStatus::kNotUsable;
  }
  std::string read_error;
  verdict_.image_version = ReadImageVersion(image, &read_error);
  if (verdict_.manifest) {
    error_ = CheckUnpacked(*verdict_.manifest, image, readme_);
    // The manifest's version is what the user is told; the record is what
    // the device will run. They must be one.
    if (error_.empty())
      error_ = verdict_.image_version ? ManifestVersionMismatch(verdict_.manifest->version, *verdict_.image_version)
                                      : "its image's version record cannot be read: " + read_error + ".";
    if (!error_.empty()) {
      refusal_ = Refusal::kDamaged;
      return PackageStatus::kRefused;
    }
  }
  image_ = image;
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
  readme_.clear();
  if (!unpack_dir_.empty()) RemoveUnpackFolder(unpack_dir_);
  unpack_dir_.clear();
}

std::string FirmwarePackage::Readme() const { return ReadmeText(readme_); }

}  // namespace package
