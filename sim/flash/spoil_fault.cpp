/*
 * Flips the lowest bit at one chosen address when the programmed range covers it.
 */
#include "sim/flash/spoil_fault.h"

namespace ksim {

void SpoilAfterProgram(std::optional<uint32_t> spoil_address, NorFlash& flash, uint32_t first, size_t length) {
  if (!spoil_address || *spoil_address < first || *spoil_address - first >= length) return;
  flash.Disturb(*spoil_address, 0x01);
}

}  // namespace ksim
