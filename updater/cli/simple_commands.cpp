/*
 * Carries out three commands that print what they find and return an exit code: listing the serial
 * ports, describing an image and reading a device's identity. DescribeImage does the most: it
 * opens the image under the policy, prints its ranges against the banks, then asks the download
 * manager for its size and a final check. Its helpers turn addresses, banks and sizes into text.
 */
#include "updater/cli/simple_commands.h"

#include <algorithm>
#include <cstdio>

#include "updater/binding/halvor_burnsuite.h"
#include "updater/cli/board_files.h"
#include "updater/cli/exit_codes.h"
#include "updater/flash/hex_image.h"
#include "updater/cli/image_source.h"
#include "updater/cli/job_report.h"
#include "updater/text/text_encoding.h"
#include "updater/cli/json_line.h"
#include "updater/cli/package_commands.h"
#include "updater/flash/flash_sequence.h"
#include "updater/job/program_files.h"
#include "platform/serial.h"
#include "updater/binding/dm_start.h"

namespace cli {
namespace {

using flashseq::ReadHexSegments;
using flashseq::Segment;

std::string Hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// The banks a segment touches, as "0", "0,1" or "none".
std::string BanksOf(const Segment& s, const std::vector<Bank>& banks) {
  std::string out;
  for (size_t i = 0; i < banks.size(); ++i) {
    // Both ends are inclusive, and sharing one address is enough. With banks 0x0000-0x0FFF and
    // 0x1000-0x1FFF, a segment 0x0F00-0x10FF gives "0,1".
    if (s.address > banks[i].last || s.last() < banks[i].first) continue;
    out += (out.empty() ? "" : ",") + std::to_string(i);
  }
  return out.empty() ? "none" : out;
}

// The image size as the download manager counts it, after its own load.
std::string ManagerImageSize(const flashseq::FlashCore& core, const std::string& hex) {
  const auto& dm = core.entry_points();
  // A failure here becomes text in place of the size, so the description goes on without the
  // download manager.
  if (!core.bound() || dm.DmGetHexFileInfo == nullptr) return "unknown (download manager not loaded)";
  ThreadInfo thread{};
  // The size is asked for only after the load has ended well; kLoadImageLimit bounds the wait.
  const burnsuite::DmStatus load = burnsuite::StartAndWait(dm, "DmLoadFile", [&] {
    return dm.DmLoadFile(hex.c_str(), 0, &thread);
  }, {.deadline = burnsuite::kLoadImageLimit});
  if (!load.ok()) return std::string("unknown (load: ") + ReturnCodeName(load.code) + ")";
  // Without a login there is no sector table; the size is filled all the same.
  HexFileInfo info{};
  dm.DmGetHexFileInfo(0, &info);
  // The sector table belongs to the download manager's memory and goes back through its own call.
  // Info starts zeroed, so a table that was not filled in stays null and is skipped.
  if (info.sectors != nullptr) dm.DmFreeMemory(info.sectors);
  return std::to_string(info.image_size) + " bytes";
}

}  // namespace

int ListPorts(const Options& o) {
  const std::vector<plat::ComPortEntry> ports = plat::ListComPorts();
  for (const plat::ComPortEntry& p : ports) {
    const plat::PortDetails& d = p.details;
    if (o.json) {
      JsonLine line;
      line.Add("name", p.name).Add("device", p.device).Add("description", p.description).Add("by_id", d.by_id);
      line.Add("usb", d.usb()).Add("vendor_id", d.vendor_id).Add("product_id", d.product_id)
          .Add("manufacturer", d.manufacturer).Add("product", d.product).Add("serial", d.serial);
      std::printf("%s\n", line.Text().c_str());
      // In JSON mode each port is one line, without the indented adapter lines below.
      continue;
    }
    std::printf("%s  %s  %s\n", p.name.c_str(), p.device.c_str(), p.description.c_str());
    if (d.usb()) {
      std::printf("    adapter %s:%s %s %s, serial %s\n", d.vendor_id.c_str(), d.product_id.c_str(),
                  d.manufacturer.c_str(), d.product.c_str(), d.serial.empty() ? "-" : d.serial.c_str());
    }
    if (!d.by_id.empty()) std::printf("    by-id %s\n", d.by_id.c_str());
  }
  // An empty list is a success. In JSON mode it prints nothing, so a reader never meets a line
  // that is not JSON.
  if (ports.empty() && !o.json) std::printf("no serial ports\n");
  return kExitOk;
}

int DescribeImage(const Options& o, const std::string& program_dir) {
  // The program directory read once: trust, banks and module ini.
  const job::ProgramFiles files = job::ProgramFiles::Read(program_dir, o.require_signed);
  ImagePolicy policy = ImagePolicyOf(o, files.trust);
  // The ranges, the size and the check below all use this object's hex_path(), so for a package
  // they describe the image inside it.
  const ImageSource image(o.file, policy);
  if (!image.ok()) {
    std::fprintf(stderr, "firmlift-cli: %s\n", image.error().c_str());
    return kExitSetup;
  }
  std::string error;
  // Without readable segments there is nothing to describe, so the command ends before anything
  // goes to the standard output.
  const auto segments = ReadHexSegments(image.hex_path(), &error);
  if (!segments) {
    std::fprintf(stderr, "firmlift-cli: %s\n", error.c_str());
    return kExitSetup;
  }
  PrintPackageState(image);
  if (image.from_package()) std::printf("Readme:\n%s\n\n", image.readme().c_str());
  const std::vector<Bank>& banks = files.banks;
  std::printf("Banks:\n");
  for (size_t i = 0; i < banks.size(); ++i)
    std::printf("  %zu  %s-%s\n", i, Hex32(banks[i].first).c_str(), Hex32(banks[i].last).c_str());
  std::printf("Address ranges:\n");
  uint64_t total = 0;
  for (const Segment& s : *segments) {
    std::printf("  %s-%s  %8zu bytes  bank %s\n", Hex32(s.address).c_str(), Hex32(s.last()).c_str(), s.bytes.size(),
                BanksOf(s, banks).c_str());
    total += s.bytes.size();
  }
  std::printf("Distinct bytes: %llu\n", static_cast<unsigned long long>(total));
  // One binding for the size and the check.
  const flashseq::FlashCore core(program_dir);
  std::printf("Image size (download manager): %s\n", ManagerImageSize(core, image.hex_path()).c_str());
  // An image that does not fit cannot be flashed: say where, and fail.
  int code = kExitOk;
  for (const Segment& s : *segments) {
    // Stricter than BanksOf: the whole segment must lie in one bank. The segment 0x0F00-0x10FF,
    // listed above under "0,1", is reported here as outside. The loop goes on after a miss, so
    // each such range is named.
    const bool inside = std::any_of(banks.begin(), banks.end(),
                                    [&](const Bank& b) { return s.address >= b.first && s.last() <= b.last; });
    if (inside) continue;
    std::printf("Outside the banks: %s-%s\n", Hex32(s.address).c_str(), Hex32(s.last()).c_str());
    code = kExitSetup;
  }
  // Without a bound library this check is skipped, and the exit code rests on the bank comparison
  // alone. With one, an image can get both messages.
  if (core.bound()) {
    const flashseq::PreflightResult check = core.CheckImage(files.module_ini, image.hex_path());
    if (!check.ok) {
      std::printf("Cannot be flashed: %s (%s)\n", check.reason.c_str(), ReturnCodeName(check.code));
      code = kExitSetup;
    }
  }
  return code;
}

int IdentifyDevice(const Options& o) {
  // Reads the first port given and ignores further ones; the list must not be empty.
  const std::string port = o.ports.front().text();
  const forms::t_identity_result read = forms::ReadDeviceIdentity(port);
  if (o.json) {
    // The JSON report takes the result whether or not the read worked. In text mode the identity
    // goes to the standard output and failures to the standard error.
    JobReport(port, stdout).Identity("now", read);
  } else if (read.read()) {
    // The identity line is in Windows-1252 and is converted for a UTF-8 output.
    std::printf("%s\n", text_encoding::Windows1252ToUtf8(forms::IdentityLine(read.identity)).c_str());
  } else if (read.status == forms::IdentityStatus::kInLoader) {
    std::fprintf(stderr, "firmlift-cli: the Kervo on %s waits in its programming mode; nothing was sent to it\n",
                 port.c_str());
  } else {
    std::fprintf(stderr,
                 "firmlift-cli: the Kervo on %s did not answer in normal mode (%s): it is switched off, or has no "
                 "working firmware\n",
                 port.c_str(), read.detail.c_str());
  }
  if (read.read()) return kExitOk;
  // Shared by both output modes. A port that failed is a set-up error; a device in its loader and
  // one that gave no answer both count as not found.
  return read.status == forms::IdentityStatus::kPortFailed ? kExitSetup : kExitNotFound;
}

}  // namespace cli
