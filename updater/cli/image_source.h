#pragma once
// The image a command works on: a HEX file as given, or the image of a
// firmware package unpacked into a temporary folder (removed with the object).
#include <string>

namespace cli {

class ImageSource {
 public:
  explicit ImageSource(const std::string& file);
  ~ImageSource();
  ImageSource(const ImageSource&) = delete;
  ImageSource& operator=(const ImageSource&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& hex_path() const { return hex_path_; }
  const std::string& readme() const { return readme_; }  // UTF-8; empty for a HEX file
  bool from_package() const { return !dir_.empty(); }

 private:
  std::string dir_, hex_path_, readme_, error_;
};

// Upper-cased extension ".DUP".
bool IsPackageName(const std::string& file);

}  // namespace cli
