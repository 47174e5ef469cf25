/*
 * Models the flash as one byte array per bank, with memory_[i] belonging to banks_[i]. Program,
 * Read and Disturb find their bank through BankOf and turn the address into an offset from the
 * bank's start. Program can only clear bits; Erase brings whole sectors back to 0xFF, while
 * Disturb and Restore change contents without regard to that rule.
 */
#include "sim/model/nor_flash.h"

#include <algorithm>

namespace ksim {

NorFlash::NorFlash(std::vector<BankConfig> banks) : banks_(std::move(banks)) {
  // Reads banks_, as the parameter has been moved from. The end is inclusive, hence the + 1, and
  // the flash starts out erased.
  for (const BankConfig& b : banks_) memory_.emplace_back(size_t{b.end} - b.start + 1, 0xFF);
}

int NorFlash::BankOf(uint32_t first, uint32_t last) const {
  if (last < first) return -1;
  for (size_t i = 0; i < banks_.size(); ++i)
    if (first >= banks_[i].start && last <= banks_[i].end) return static_cast<int>(i);
  return -1;
}

ProgramOutcome NorFlash::Program(uint32_t address, std::span<const uint8_t> data) {
  if (data.empty()) return ProgramOutcome::kOk;
  const uint64_t last = uint64_t{address} + data.size() - 1;
  if (last > 0xFFFFFFFFu) return ProgramOutcome::kOutsideBanks;
  const int bank = BankOf(address, static_cast<uint32_t>(last));
  if (bank < 0) return ProgramOutcome::kOutsideBanks;
  const BankConfig& b = banks_[static_cast<size_t>(bank)];
  // Alignment counts from the bank's start. With 0x100-byte pages at 0xC00000, 0x200 bytes at
  // 0xC00100 pass and any at 0xC00080 are refused, before memory changes.
  if (b.page_size != 0 && ((address - b.start) % b.page_size != 0 || data.size() % b.page_size != 0))
    return ProgramOutcome::kNotWholePages;
  uint8_t* mem = memory_[static_cast<size_t>(bank)].data() + (address - b.start);
  bool bit_set = false;
  for (size_t i = 0; i < data.size(); ++i) {
    // With 0x0F in memory, writing 0x1E asks for bit 0x10, which is already cleared: the attempt
    // is noted and 0x0E is stored. The remaining bytes are still programmed.
    if ((data[i] & ~mem[i]) != 0) bit_set = true;
    mem[i] = static_cast<uint8_t>(mem[i] & data[i]);
  }
  if (bit_set) {
    // Counts once per call, however many bytes were affected.
    ++bit_set_attempts_;
    return ProgramOutcome::kBitSetAttempt;
  }
  return ProgramOutcome::kOk;
}

bool NorFlash::Disturb(uint32_t address, uint8_t mask) {
  const int bank = BankOf(address, address);
  if (bank < 0) return false;
  memory_[static_cast<size_t>(bank)][address - banks_[static_cast<size_t>(bank)].start] ^= mask;
  return true;
}

bool NorFlash::Read(uint32_t address, uint32_t length, std::vector<uint8_t>* out) const {
  out->clear();
  // An empty range still needs an address inside a bank, so IsBlank is true for it there and false
  // elsewhere.
  if (length == 0) return BankOf(address, address) >= 0;
  const uint64_t last = uint64_t{address} + length - 1;
  if (last > 0xFFFFFFFFu) return false;
  const int bank = BankOf(address, static_cast<uint32_t>(last));
  if (bank < 0) return false;
  const auto& mem = memory_[static_cast<size_t>(bank)];
  const size_t off = address - banks_[static_cast<size_t>(bank)].start;
  out->assign(mem.begin() + static_cast<std::ptrdiff_t>(off), mem.begin() + static_cast<std::ptrdiff_t>(off + length));
  return true;
}

std::vector<NorFlash::SectorRef> NorFlash::SectorsIn(uint32_t first, uint32_t last) const {
  std::vector<SectorRef> out;
  for (size_t i = 0; i < banks_.size(); ++i)
    for (const SectorGeom& s : banks_[i].sectors)
      if (s.start <= last && uint64_t{s.start} + s.size - 1 >= first)
        out.push_back({static_cast<int>(i), s.start, s.size});
  // Banks and library blocks need not be listed by address, so the order is made here.
  std::sort(out.begin(), out.end(), [](const SectorRef& a, const SectorRef& b) { return a.start < b.start; });
  return out;
}

std::vector<NorFlash::SectorRef> NorFlash::AllSectors() const { return SectorsIn(0, 0xFFFFFFFFu); }

// Takes the sector unchecked: it must come from SectorsIn or AllSectors of this same flash.
void NorFlash::Erase(const SectorRef& sector) {
  const BankConfig& b = banks_[static_cast<size_t>(sector.bank)];
  auto& mem = memory_[static_cast<size_t>(sector.bank)];
  const size_t off = sector.start - b.start;
  std::fill(mem.begin() + static_cast<std::ptrdiff_t>(off), mem.begin() + static_cast<std::ptrdiff_t>(off + sector.size),
            uint8_t{0xFF});
}

bool NorFlash::IsBlank(uint32_t address, uint32_t length) const {
  std::vector<uint8_t> bytes;
  if (!Read(address, length, &bytes)) return false;
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t v) { return v == 0xFF; });
}

bool NorFlash::Restore(size_t bank, std::vector<uint8_t> bytes) {
  // The other methods derive offsets from the bank's range, so the array must keep its exact size.
  if (bank >= memory_.size() || bytes.size() != memory_[bank].size()) return false;
  memory_[bank] = std::move(bytes);
  return true;
}

}  // namespace ksim
