#pragma once
// Bringing the boot file and the flash file into the target: the boot file's
// data goes to the bootstrap loader as it stands, the flash file's in load
// frames to the loader the boot file started; then the flash program starts.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/serial.h"

namespace hlvcmd {

// Whole file: 0, 224 (cannot be opened) or `short_read_code`.
int32_t ReadWholeFile(const std::string& path, int32_t short_read_code, std::vector<uint8_t>* bytes);

int32_t SendBootFile(plat::SerialPort& port, const std::string& path, std::atomic<int32_t>& progress);
int32_t SendFlashFile(plat::SerialPort& port, const std::string& path, std::atomic<int32_t>& progress);
int32_t StartFlashRoutines(plat::SerialPort& port, std::span<const uint8_t> image);

}  // namespace hlvcmd
