/*
 * Turns the given file into an image ready to flash. The steps run in order: open it under the
 * policy, take the hashes, bind the flash library, check the fit. The first failure fills code and
 * error and ends the work.
 */
#include "updater/cli/run_image.h"

#include "updater/cli/exit_codes.h"
#include "updater/cli/file_hash.h"
#include "updater/flash/flash_sequence.h"

namespace cli {

RunImage PrepareImage(const std::string& file, const ImagePolicy& policy, const std::string& program_dir) {
  RunImage r;
  // Set before any return, so callers can read source and its verdict even when code reports a
  // failure.
  r.source = std::make_unique<ImageSource>(file, policy);
  if (!r.source->ok()) {
    r.code = kExitSetup;
    r.error = r.source->error();
    return r;
  }
  r.sha256 = r.source->image_sha256();
  if (r.source->from_package()) {
    const auto sha = FileSha256(file);
    if (!sha) {
      r.code = kExitSetup;
      r.error = "cannot read " + file;
      return r;
    }
    r.package_sha256 = *sha;
  }
  const flashseq::FlashCore core(program_dir);
  if (!core.bound()) {
    r.code = kExitSetup;
    r.error = core.BindingFailureText() + " (" + core.BindingErrorDetail() + ")";
    return r;
  }
  const flashseq::PreflightResult check = core.CheckImage(flashseq::ModuleIniPath(program_dir), r.hex_path());
  if (!check.ok) {
    r.code = kExitSetup;
    r.error = "the image cannot be flashed: " + check.reason + " (" + ReturnCodeName(check.code) + ")";
  }
  return r;
}

}  // namespace cli
