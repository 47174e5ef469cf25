// What a signed package costs before the flash starts: a full 1 MiB image as
// Intel-HEX (about 2.8 MB of text), packed and signed, then checked inside the
// archive (hashes, signature) alone and with the unpack and its re-hash.
// Prints milliseconds per run, the median of several runs.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

#include "updater/package/firmware_package.h"
#include "updater/package/package_writer.h"
#include "updater/package/signing.h"

namespace fs = std::filesystem;

namespace {

// The fixed seed gives the same image bytes on every run. The loop writes 65536 data records of 16
// bytes, with an address record before each 64 KiB block, because a data record holds only the low
// 16 address bits.
void WriteImage(const fs::path& path) {
  std::mt19937 random(7);
  std::ofstream out(path, std::ios::binary);
  char line[64];
  for (uint32_t address = 0; address < (1u << 20); address += 16) {
    if ((address & 0xFFFF) == 0) {
      const unsigned segment = address >> 16;
      // Two's complement of the record's byte sum: segment 1 gives 2 + 4 + 0 + 1 = 7, so the line
      // ends in F9. The outer mask turns 0x100 into 00 when the sum is zero.
      std::snprintf(line, sizeof line, ":02000004%04X%02X\n", segment,
                    static_cast<unsigned>((0x100 - ((2 + 4 + (segment >> 8) + (segment & 0xFF)) & 0xFF)) & 0xFF));
      out << line;
    }
    // The sum starts with the length and both address bytes; the record type 00 adds nothing. At
    // address 0x1230 it starts at 0x10 + 0x12 + 0x30 = 0x52.
    unsigned sum = 16 + ((address >> 8) & 0xFF) + (address & 0xFF);
    std::snprintf(line, sizeof line, ":10%04X00", address & 0xFFFF);
    out << line;
    for (int i = 0; i < 16; ++i) {
      const unsigned b = random() & 0xFF;
      sum += b;
      std::snprintf(line, sizeof line, "%02X", b);
      out << line;
    }
    std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out << line;
  }
  out << ":00000001FF\n";
}

// Needs at least one run, since the middle element is read without an empty check. Nine runs give
// index 4, which one slow outlier hardly moves.
double MedianMs(int runs, const std::function<void()>& run) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

}  // namespace

int main() {
  if (!package::CryptoReady()) return 1;
  char tmpl[] = "/tmp/flbenchpkgXXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path root = tmpl;
  fs::create_directories(root / "keys");
  fs::create_directories(root / "dup");
  WriteImage(root / "Bench_1MB.hex");
  std::ofstream(root / "readme.txt") << "Benchmark\n";
  const package::KeyPair key = package::GenerateKeyPair("bench");
  // The temporary stream closes at the end of the statement, so the key file is complete before
  // the checks read the directory.
  std::ofstream(root / "keys/bench.pub") << package::FormatPublicKey(key.pub);
  package::PackInput in;
  in.image_file = (root / "Bench_1MB.hex").string();
  in.readme_file = (root / "readme.txt").string();
  in.version = "1.0";
  // Only a pointer is stored, so the key pair must outlive the packing runs.
  in.key = &key.secret;
  const std::string dup = (root / "bench.dup").string();
  std::string error;
  const double pack_ms = MedianMs(5, [&] {
    if (!package::WritePackage(dup, in, &error)) std::fprintf(stderr, "pack: %s\n", error.c_str());
  });
  package::TrustSettings trust;
  trust.key_dirs = {(root / "keys").string()};
  bool ok = true;
  // The call stands left of the && so that it runs, and is timed, even after an earlier failure;
  // one failure keeps ok false to the end.
  const double check_ms = MedianMs(9, [&] { ok = package::CheckPackage(dup, trust, {}).is_signed && ok; });
  package::FirmwarePackage pkg((root / "dup").string());
  pkg.SetTrust(trust, {});
  const double unpack_ms =
      MedianMs(9, [&] { ok = pkg.Unpack(dup) == package::PackageStatus::kReady && ok; });
  std::printf("image %.1f MB of HEX text, package %.1f MB\n", fs::file_size(in.image_file) / 1e6,
              fs::file_size(dup) / 1e6);
  std::printf("pack and sign:               %7.1f ms\n", pack_ms);
  std::printf("check (hashes, signature):   %7.1f ms\n", check_ms);
  std::printf("check, unpack and re-hash:   %7.1f ms\n", unpack_ms);
  fs::remove_all(root);
  return ok ? 0 : 1;
}
