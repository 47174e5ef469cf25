#include "dm/hex/image_extents.h"

#include <array>

namespace dm {
namespace {

// The bytes last given to the most recent addresses. Records are sorted by
// address and hold at most 255 bytes, so every byte an earlier record gave
// to an address of the current record was written at most 510 addresses
// below anything written since: a ring of 512 slots keeps them all.
class RecentBytes {
 public:
  // False when `address` already holds a different byte.
  bool Put(uint64_t address, uint8_t value) {
    Slot& slot = slots_[address % slots_.size()];
    const bool agrees = !slot.used || slot.address != address || slot.value == value;
    slot = Slot{address, value, true};
    return agrees;
  }

 private:
  struct Slot {
    uint64_t address = 0;
    uint8_t value = 0;
    bool used = false;
  };
  std::array<Slot, 512> slots_{};
};

}  // namespace

ImageExtents RecordExtents(const RecordList& list, uint32_t offset) {
  ImageExtents out;
  RecentBytes recent;
  for (const HexRecord& r : list.records) {
    if (r.length == 0) continue;
    const uint64_t first = uint64_t{r.address} + offset;
    const uint64_t last = first + r.length - 1;
    const uint8_t* data = list.Data(r);
    for (uint32_t i = 0; i < r.length; ++i)
      if (!recent.Put(first + i, data[i])) out.conflict = true;
    if (!out.runs.empty() && first <= out.runs.back().last + 1) {
      if (last > out.runs.back().last) out.runs.back().last = last;
    } else {
      out.runs.push_back(Extent{first, last});
    }
  }
  return out;
}

}  // namespace dm
