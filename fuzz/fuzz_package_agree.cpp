// Any bytes as a firmware package, checked and unpacked as every front end
// does: when the package is ready, the unpacked image and readme are exactly
// the entries the check vouched for, byte for byte, and they lie in the
// unpack's own folder. Whatever is refused leaves nothing behind.
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "updater/package/firmware_package.h"
#include "updater/package/package.h"

namespace fs = std::filesystem;

namespace {

struct Scratch {
  Scratch() {
    char tmpl[] = "/tmp/flfuzzagreeXXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    root = tmpl;
    fs::create_directories(root / "dup");
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
} scratch;

// The bytes of the entry named exactly `name`; nothing when it cannot be read.
std::optional<std::string> EntryBytes(const fs::path& file, const std::string& name) {
  int code = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_RDONLY, &code);
  if (zip == nullptr) return std::nullopt;
  std::optional<std::string> data;
  if (zip_file_t* f = zip_fopen(zip, name.c_str(), 0)) {
    std::string bytes;
    char buf[4096];
    zip_int64_t n = 0;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
    if (n == 0) data = std::move(bytes);
    zip_fclose(f);
  }
  zip_discard(zip);
  return data;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  char buf[4096];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) bytes.append(buf, static_cast<size_t>(in.gcount()));
  return bytes;
}

bool Below(const std::string& path, const fs::path& dir) {
  const std::string prefix = dir.string() + "/";
  return path.compare(0, prefix.size(), prefix) == 0 && path.find("/../") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path file = scratch.root / "input.dup";
  const fs::path dup = scratch.root / "dup";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  package::TrustSettings trust;  // no key: what is signed is refused as untrusted
  trust.unsigned_packages = package::UnsignedPackages::kAllow;
  package::FirmwarePackage pkg(dup.string());
  pkg.SetTrust(trust, {});
  const package::PackageStatus status = pkg.Prepare(file.string());
  if (status == package::PackageStatus::kReady) {
    const package::PackageVerdict& v = pkg.verdict();
    const auto image = EntryBytes(file, v.image_entry);
    const auto readme = EntryBytes(file, v.readme_entry);
    if (!image || !readme || v.image_entry == v.readme_entry) std::abort();
    if (!Below(pkg.image(), dup) || !Below(pkg.readme_file(), dup) || pkg.image() == pkg.readme_file()) std::abort();
    if (FileBytes(pkg.image()) != *image || FileBytes(pkg.readme_file()) != *readme) std::abort();
    pkg.DeleteFiles();
  } else if (!pkg.image().empty()) {
    std::abort();
  }
  if (!fs::is_empty(dup)) std::abort();  // refused or removed: nothing stays
  return 0;
}
