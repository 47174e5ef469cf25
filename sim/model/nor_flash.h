#pragma once
// NOR flash memory of the board, one array per bank. Erased bytes read 0xFF;
// programming can only clear bits, and an attempt to set one is counted. A
// bank with a page size takes whole aligned pages only.
#include <cstdint>
#include <span>
#include <vector>

#include "sim/model/board_config.h"

namespace ksim {

enum class ProgramOutcome {
  kOk,
  kOutsideBanks,   // address range not inside one bank
  kNotWholePages,  // page-programmed bank, unaligned or partial page
  kBitSetAttempt,  // a 0 bit was to become 1: the byte keeps its cleared bits
};

class NorFlash {
 public:
  explicit NorFlash(std::vector<BankConfig> banks);

  const std::vector<BankConfig>& Banks() const { return banks_; }
  // Bank holding [first, last], or -1.
  int BankOf(uint32_t first, uint32_t last) const;

  ProgramOutcome Program(uint32_t address, std::span<const uint8_t> data);
  // Flips the bits of `mask` in one byte, whatever programming allows (a
  // cell that lost its charge); false outside the banks.
  bool Disturb(uint32_t address, uint8_t mask);
  // Copies [address, address + length) into `out`; false when not inside one bank.
  bool Read(uint32_t address, uint32_t length, std::vector<uint8_t>* out) const;

  struct SectorRef {
    int bank;
    uint32_t start;
    uint32_t size;
  };
  // Sectors that overlap [first, last], in address order.
  std::vector<SectorRef> SectorsIn(uint32_t first, uint32_t last) const;
  std::vector<SectorRef> AllSectors() const;
  void Erase(const SectorRef& sector);
  bool IsBlank(uint32_t address, uint32_t length) const;

  const std::vector<uint8_t>& Contents(size_t bank) const { return memory_[bank]; }
  // Puts back a bank's contents as they were kept (a unit brought back);
  // false when the size is not the bank's.
  bool Restore(size_t bank, std::vector<uint8_t> bytes);
  uint64_t BitSetAttempts() const { return bit_set_attempts_; }

 private:
  std::vector<BankConfig> banks_;
  std::vector<std::vector<uint8_t>> memory_;
  uint64_t bit_set_attempts_ = 0;
};

}  // namespace ksim
