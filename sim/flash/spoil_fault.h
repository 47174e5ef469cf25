#pragma once
// A flash cell that does not keep what was programmed: after a program
// command that wrote the address, its lowest bit flips. The exchange on the
// line was correct; only reading the flash back shows it.
#include <cstdint>
#include <optional>

#include "sim/model/nor_flash.h"

namespace ksim {

void SpoilAfterProgram(std::optional<uint32_t> spoil_address, NorFlash& flash, uint32_t first, size_t length);

}  // namespace ksim
