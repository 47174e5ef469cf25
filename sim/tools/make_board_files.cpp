// Writes the files delivered with the board and the sample firmware, always
// byte for byte the same:
//   kervo-board-gen board  <dir>   boot file and flash file (placeholder code)
//   kervo-board-gen sample <dir>   Intel-HEX firmware image and its readme
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim/model/firmware_record.h"
#include "sim/model/object_records.h"
#include "sim/tools/intel_hex_writer.h"

namespace {

using ksim::DataSegment;

// Placeholder code: a marker text, then a fixed byte pattern.
std::vector<uint8_t> Placeholder(const std::string& marker, size_t n, uint8_t seed) {
  std::vector<uint8_t> v(marker.begin(), marker.end());
  uint8_t x = seed;
  while (v.size() < n) {
    x = static_cast<uint8_t>(x * 5 + 0x3B);
    v.push_back(x);
  }
  v.resize(n);
  return v;
}

bool WriteFile(const std::string& path, const void* data, size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
  if (!out) std::fprintf(stderr, "kervo-board-gen: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

bool WriteObject(const std::string& path, const std::string& name, const std::vector<DataSegment>& segs) {
  const auto bytes = ksim::BuildObjectFile(name, segs);
  return WriteFile(path, bytes.data(), bytes.size());
}

bool Board(const std::string& dir) {
  // Boot loader: taken by the ROM loader into on-chip RAM.
  const std::vector<DataSegment> boot{{0x00FA40, Placeholder("KELBOARD Mx boot loader", 64, 0x11)}};
  // Flash program: loaded into external RAM at 0x200000 in frames; a gap
  // before its data area makes the loader open a second frame run.
  const std::vector<DataSegment> flash{{0x200000, Placeholder("KELBOARD Mx flash program", 600, 0x22)},
                                       {0x200400, Placeholder("data", 40, 0x33)}};
  return WriteObject(dir + "/BootMx.obj", "BOOTMX", boot) && WriteObject(dir + "/FlashMx.obj", "FLASHMX", flash);
}

bool Sample(const std::string& dir) {
  // Records in both banks; the second run crosses a 64 KiB boundary, and the
  // page-programmed bank gets whole pages plus one partly filled page. The
  // version record (firmware_record.h) says 1.0.0.
  const std::vector<DataSegment> plain{
      {0x000000, Placeholder("Kervo sample firmware 1.0.0", 0x2000, 0x44)},
      {0x00FF00, Placeholder("Kervo sample tables", 0x200, 0x55)},
      {0xC00000, Placeholder("Kervo sample parameters", 0x180, 0x66)},
      {0xC00410, Placeholder("page", 16, 0x77)},
  };
  std::string error;
  const auto image = ksim::WithVersionRecord(plain, {1, 0, 0}, &error);
  if (!image) {
    std::fprintf(stderr, "kervo-board-gen: %s\n", error.c_str());
    return false;
  }
  const std::string hex = ksim::IntelHexText(*image);
  const std::string readme =
      "Kervo sample firmware 1.0.0\r\n"
      "\r\n"
      "Version 1.0.0.\r\n"
      "Placeholder firmware for the board simulator. It fills 8 KiB and\r\n"
      "512 bytes of the external flash and 400 bytes of the parameter memory.\r\n";
  return WriteFile(dir + "/Kervo_Sample_1MB.hex", hex.data(), hex.size()) &&
         WriteFile(dir + "/readme.txt", readme.data(), readme.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kervo-board-gen board|sample <dir>\n");
    return 2;
  }
  const std::string what = argv[1], dir = argv[2];
  bool ok = false;
  if (what == "board") ok = Board(dir);
  else if (what == "sample") ok = Sample(dir);
  else std::fprintf(stderr, "kervo-board-gen: unknown kind %s\n", what.c_str());
  return ok ? 0 : 1;
}
