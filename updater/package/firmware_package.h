#pragma once
// The wizard's package step without its windows: unpack the chosen package,
// check it, pick the image and hand out the readme. The wizard turns the
// status into its message box or its retry question.
#include <string>
#include <vector>

#include "updater/package/package_check.h"

namespace package {

inline constexpr const char* kCouldNotOpenText = "Could not open Kervo firmware file.";
inline constexpr const char* kTryAgainText =
    "No or no correct file selected. Do you want to try again?\r\nCancel quits the program";

// Asked once, with No as the answer for a closed box, before a package
// without a signature goes on.
inline constexpr const char* kNotSignedQuestion =
    "This package is not signed: nothing shows who made it or that it is unchanged since.\r\n"
    "Flash it only if you got it from a source you trust. Use it?";

// The box for a package its manifest, signature, hashes or the machine's
// trust refuse; `kind` picks the advice (a key to trust, an intact package).
std::string RefusedText(const std::string& package_file, const std::string& reason, Refusal kind);
// That advice alone, for a line of its own.
std::string RefusalAdvice(Refusal kind);
// The memo line of step 2: "Firmware: Kervo 2.14.0 (1 MB, 2026-01-01), signed by demo".
std::string PackageLine(const PackageVerdict& verdict);

enum class PackageStatus {
  kReady,         // the image and the readme unpacked, image selected
  kCouldNotOpen,  // unpack failed; error() says why
  kNotUsable,     // wrong contents (no archive, not one "_1MB" image and one readme); error() says why
  kRefused,       // its manifest, signature or hashes refuse it: error() says why; nothing unpacked
};

// The box for a package that could not be unpacked: kCouldNotOpenText, the
// package's file name (never the folder it was unpacked into) and the reason.
std::string CouldNotOpenText(const std::string& package_file, const std::string& reason);

class FirmwarePackage {
 public:
  // `dup_dir`: the package folder the packages are unpacked into.
  explicit FirmwarePackage(std::string dup_dir);

  // Whose signatures count and what the package must be for; without a call
  // no key is trusted and unsigned packages are refused.
  void SetTrust(TrustSettings trust, Expectation expect) {
    trust_ = std::move(trust);
    expect_ = std::move(expect);
  }

  // Checks `package_file` and unpacks it into a folder of its own below the
  // package folder, after removing the files of an earlier unpack. A package
  // holds exactly two files: the image and the readme, chosen by their entry
  // names (the manifest's, or "_1MB" and ".TXT"); any other content is
  // kNotUsable, and the package file is never taken for the image.
  PackageStatus Unpack(const std::string& package_file);
  // Unpack, and when the package is not ready, its files go at once.
  PackageStatus Prepare(const std::string& package_file);
  // The user declined the readme: no image is selected any more; the files
  // stay until DeleteFiles.
  void Reject() { image_.clear(); }
  // Removes the files of the newest unpack and their folder: copies the
  // package still holds. Nothing else in the package folder is touched.
  void DeleteFiles();

  std::string Readme() const;
  const std::string& image() const { return image_; }
  const std::string& readme_file() const { return readme_; }  // the unpacked readme; "" when none
  const std::vector<std::string>& files() const { return files_; }
  const std::string& error() const { return error_; }  // of the last failed unpack
  // Which advice goes with error(): the check's, or kDamaged for a package
  // whose files changed while they were unpacked.
  Refusal refusal() const { return refusal_; }
  // Manifest and signature state of the last package checked.
  const PackageVerdict& verdict() const { return verdict_; }

 private:
  std::string dup_dir_;
  std::string unpack_dir_;  // the newest unpack's own folder; "" when none
  std::vector<std::string> files_;
  std::string image_;
  std::string readme_;  // the unpacked readme's path
  std::string error_;
  Refusal refusal_ = Refusal::kNone;
  TrustSettings trust_;
  Expectation expect_;
  PackageVerdict verdict_;
};

}  // namespace package
