// The HEX reader against an independent tool: srec_cat writes random images
// (random record sizes, gaps, linear or segmented addresses) as Intel-HEX and
// converts them back to binary; our reader must place exactly those bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dm/hex/hex_reader.h"
#include "dm_library.h"

namespace {

// Each round writes up to four random pieces to files, has srec_cat join them into one HEX file
// and turn that back into a binary, then reads the HEX text with dm::ReadHex. The binary is
// indexed by address, so a record's bytes are compared at the offset equal to its address. Size,
// order and content checks together show that the reader placed the generated bytes and nothing
// else. Without srec_cat the test is skipped.
TEST(SrecCrossCheck, ReaderPlacesTheBytesSrecCatReads) {
  if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) GTEST_SKIP() << "srec_cat is not installed";
  dmtest::TempDir dir{"dm_srec"};
  std::mt19937 rng(6);
  for (int round = 0; round < 6; ++round) {
    const bool segmented = round % 3 == 2;  // 20-bit addresses with type 02 records
    // A piece starting just below 0xF0000 ends by 0xFEA60 at most (60000 bytes), which still fits
    // in 20 bits.
    const uint32_t limit = segmented ? 0xF0000 : 0x300000;
    std::string command = "srec_cat";
    uint32_t address = std::uniform_int_distribution<uint32_t>(0, 0x30000)(rng);
    size_t total = 0;
    for (int piece = 0; piece < 4 && address < limit; ++piece) {
      std::vector<char> bytes(std::uniform_int_distribution<size_t>(1, 60000)(rng));
      for (char& b : bytes) b = static_cast<char>(rng());
      const std::string name = "piece" + std::to_string(piece) + ".bin";
      // The temporary stream closes at the end of this statement, so the file is complete before
      // srec_cat opens it.
      std::ofstream(dir.File(name), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      command += " " + dir.File(name) + " -binary -offset " + std::to_string(address);
      total += bytes.size();
      // The gap is at least one byte, so pieces neither touch nor overlap.
      address += static_cast<uint32_t>(bytes.size()) + std::uniform_int_distribution<uint32_t>(1, 0x20000)(rng);
    }
    // 255 is the most data bytes the one-byte count of a HEX record can state.
    const int block = std::uniform_int_distribution<int>(1, 255)(rng);
    const std::string hex = dir.File("image.hex");
    const std::string bin = dir.File("image.bin");
    command += " -o " + hex + " -intel -obs=" + std::to_string(block) +
               (segmented ? " --address-length=3" : " --address-length=4");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_EQ(std::system(("srec_cat " + hex + " -intel -o " + bin + " -binary").c_str()), 0);
    const std::string image = dmtest::ReadFileText(bin);
    const std::vector<uint8_t> expected(image.begin(), image.end());

    const std::string text = dmtest::ReadFileText(hex);
    dm::ByteInput in(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    dm::HexReadHooks hooks;
    dm::RecordList list;
    dm::HexReadStats stats;
    ASSERT_EQ(dm::ReadHex(in, hooks, &list, &stats), dm::HexReadResult::kOk) << command;
    // `total` leaves out the gaps, while `expected` includes them; a reader that filled holes
    // would fail here.
    EXPECT_EQ(stats.image_size, total) << command;
    uint64_t covered_to = 0;
    for (const dm::HexRecord& r : list.records) {
      // Requires ascending records without overlap, so no byte can be counted twice in image_size.
      ASSERT_GE(r.address, covered_to) << "records overlap";
      ASSERT_LE(uint64_t{r.address} + r.length, expected.size());
      ASSERT_EQ(std::memcmp(list.Data(r), expected.data() + r.address, r.length), 0) << std::hex << r.address;
      covered_to = uint64_t{r.address} + r.length;
    }
    EXPECT_EQ(covered_to, expected.size()) << "the last byte srec_cat placed";
  }
}

}  // namespace
