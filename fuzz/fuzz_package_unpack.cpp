// Any bytes as a firmware package: the unpacker ends with a result, writes
// only below its target folder, only regular files, and within the bound.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "updater/package/package.h"

namespace fs = std::filesystem;

namespace {

// One folder for the whole run, removed at exit.
struct ScratchDir {
  ScratchDir() {
    char tmpl[] = "/tmp/flfuzzpkgXXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    root = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
} scratch;

const fs::path& Scratch() { return scratch.root; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path package = Scratch() / "input.dup";
  const fs::path dup = Scratch() / "dup";
  std::error_code ec;
  fs::remove_all(dup, ec);
  fs::create_directories(dup);
  {
    std::ofstream out(package, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const package::UnpackResult r = package::Unpack(package.string(), dup.string());
  if (r.ok != r.error.empty()) std::abort();
  const std::string prefix = dup.string() + "/";
  for (const std::string& f : r.files) {
    if (f.compare(0, prefix.size(), prefix) != 0 || f.find("/../") != std::string::npos) std::abort();
  }
  // Everything in the scratch folder is the input and what landed in dup/.
  uintmax_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(Scratch())) {
    if (e.is_symlink()) std::abort();
    if (e.is_regular_file() && e.path() != package) total += e.file_size();
  }
  if (total > package::kMaxUnpackedBytes) std::abort();
  return 0;
}
