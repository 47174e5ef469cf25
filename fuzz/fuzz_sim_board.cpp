// Host bytes into the simulated board. The low bits of the first byte pick
// the part: 0 and 2 feed the bootstrap and boot loader byte by byte (2 with
// the boot loader resident), 1 splits the rest into length-prefixed
// flash-program requests, 3 reads the rest as a boot or flash file. Each must
// answer or refuse without reading past what it was given.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/bootstrap/bootstrap_loader.h"
#include "sim/flash/flash_program.h"

namespace {

const ksim::BoardConfig& Board() {
  static const ksim::BoardConfig board = [] {
    ksim::BoardConfig b;
    ksim::BankConfig nor;
    nor.end = 0x3FFF;
    nor.mode = 1;
    nor.ids = {0x004B, 0x0100, 0x4B10, 0x0001};
    nor.sectors = {{0x0, 0x1000}, {0x1000, 0x1000}, {0x2000, 0x2000}};
    ksim::BankConfig paged;
    paged.start = 0xC00000;
    paged.end = 0xC007FF;
    paged.mode = 2;
    paged.page_size = 128;
    paged.sectors = {{0xC00000, 0x800}};
    b.banks = {nor, paged};
    std::string err;
    b.boot = *ksim::LoadImage(ksim::BuildObjectFile("B", {{0xFA40, {0x4B, 0x01, 0x02, 0x03}}}), &err);
    b.flash = *ksim::LoadImage(ksim::BuildObjectFile("F", {{0x200000, std::vector<uint8_t>(40, 0x11)}}), &err);
    return b;
  }();
  return board;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ksim::Report report;
  const std::span<const uint8_t> in(data + 1, size - 1);
  std::vector<uint8_t> out;
  if ((data[0] & 3) == 3) {
    std::string err;
    (void)ksim::LoadImage(in, &err);
    return 0;
  }
  if ((data[0] & 1) == 0) {
    ksim::BootstrapOptions opt;
    opt.resident = (data[0] & 2) != 0;
    ksim::BootstrapLoader loader(Board(), report, opt);
    uint32_t now = 0;
    for (uint8_t b : in) {
      loader.Feed(b, now, &out);
      now += (b & 0x80) ? 400 : 1;  // now and then a pause long enough to matter
    }
    loader.Idle(now + 2000, &out);
    return 0;
  }
  ksim::NorFlash flash(Board().banks);
  ksim::FlashProgram program(flash, report, {});
  size_t pos = 0;
  while (pos < in.size()) {
    const size_t len = std::min<size_t>(in[pos], in.size() - pos - 1);
    (void)program.Handle(in.subspan(pos + 1, len));
    pos += 1 + len;
  }
  return 0;
}
