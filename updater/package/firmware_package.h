#pragma once
// The wizard's package step without its windows: unpack the chosen package,
// check it, pick the image and hand out the readme. The wizard turns the
// status into its message box or its retry question.
#include <string>
#include <vector>

namespace package {

inline constexpr const char* kCouldNotOpenText = "Could not open Kervo firmware file.\r\nAborting.";
inline constexpr const char* kTryAgainText =
    "No or no correct file selected. Do you want to try again?\r\nCancel quits the program";

enum class PackageStatus {
  kReady,         // two files unpacked, image selected
  kCouldNotOpen,  // unpack failed: show kCouldNotOpenText
  kNotUsable,     // wrong contents (not two files, or no archive): no message of its own
};

class FirmwarePackage {
 public:
  // `dup_dir`: the package folder the packages are unpacked into.
  explicit FirmwarePackage(std::string dup_dir);

  // Unpacks `package_file`, replacing the file list of an earlier unpack.
  // On kReady the image is the file with "_1MB", or the package itself when
  // none has it (loading it later reports the error).
  PackageStatus Unpack(const std::string& package_file);
  // Unpack, and when the package is not ready, its files go at once.
  PackageStatus Prepare(const std::string& package_file);
  // The user declined the readme: no image is selected any more; the files
  // stay until DeleteFiles.
  void Reject() { image_.clear(); }
  // Moves the files of the newest unpack to the trash.
  void DeleteFiles() const;

  std::string Readme() const;
  const std::string& image() const { return image_; }
  const std::vector<std::string>& files() const { return files_; }
  const std::string& error() const { return error_; }  // of the last failed unpack

 private:
  std::string dup_dir_;
  std::vector<std::string> files_;
  std::string image_;
  std::string error_;
};

}  // namespace package
