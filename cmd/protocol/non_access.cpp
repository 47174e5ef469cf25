/*
 * Works on copies of the limits, taking the areas in list order so that each cut builds on the
 * ones before, and writes them back only on success; a false result leaves the caller's values as
 * they were.
 */
#include "cmd/protocol/non_access.h"

namespace hlvcmd {

namespace {
bool Inside(int64_t x, int64_t lo, int64_t hi) { return lo <= x && x <= hi; }
}  // namespace

bool ClipToAccessible(const std::vector<AddressArea>& areas, uint32_t* first, uint32_t* last, uint32_t* size) {
  // Signed 64-bit, so that cutting before an area at address 0 cannot wrap.
  int64_t f = *first;
  int64_t l = *last;
  int64_t z = *size;
  bool overlaps = false;
  for (const AddressArea& a : areas)
    overlaps = overlaps || Inside(f, a.first, a.last) || Inside(l, a.first, a.last) || Inside(a.first, f, l) ||
               Inside(a.last, f, l);
  if (!overlaps) return true;

  for (const AddressArea& a : areas) {
    const int64_t s = a.first;
    const int64_t e = a.last;
    if (Inside(f, s, e)) {
      if (e + 1 >= l) return false;
      f = e + 1;
    }
    if (Inside(l, s, e)) l = s - 1;
    if (s >= f && l >= e) l = s - 1;
  }
  const int64_t m = l - f + 1;
  if (m <= 0) return false;
  if (m < z) {
    z = m;
  } else {
    if (f >= l) return false;
    // Drops the broken sector at the end: 0x0000 to 0x24FF with size 0x1000 leaves a rest of
    // 0x500, so l becomes 0x1FFF.
    if (z > 0) l -= m % z;
  }
  *first = static_cast<uint32_t>(f);
  *last = static_cast<uint32_t>(l);
  *size = static_cast<uint32_t>(z);
  return true;
}

}  // namespace hlvcmd
