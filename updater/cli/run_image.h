#pragma once
// The image a run flashes, prepared once by the front end before any worker
// starts: the package unpacked, the file's SHA-256 taken, and the image
// checked against the board's banks by the same check the wizard runs.
#include <memory>
#include <string>

#include "updater/cli/image_source.h"

namespace cli {

struct RunImage {
  std::unique_ptr<ImageSource> source;
  // Of the image that is flashed, taken after the unpack: what the records
  // name. A package's own file has its hash apart.
  std::string sha256;
  std::string package_sha256;  // of the package file given; "" for a HEX file
  int code = 0;         // exit code; 0 when usable
  std::string error;    // the cause, for people
  const std::string& hex_path() const { return source->hex_path(); }
};

// `policy`: what the image must be (signed, for this device, this hash).
RunImage PrepareImage(const std::string& file, const ImagePolicy& policy, const std::string& program_dir);

}  // namespace cli
