#pragma once
// Reading a device's flash through the download manager while its flash
// program runs (after login and library selection): the password, the read
// into the manager's flat image, and the image saved to a file.
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "updater/binding/halvor_burnsuite.h"
#include "iface/return_codes.h"

namespace flashseq {

// `dm` must have the read-back exports (DmEntryPoints::CanReadBack).
struct ReadContext {
  const burnsuite::DmEntryPoints* dm = nullptr;
  uint32_t poll_ms = 50;
  // Stops the running read; it then ends as failed.
  std::stop_token stop;
  // The running read's percentage, on every poll.
  std::function<void(int)> progress;
};

ReturnCode SendPassword(const ReadContext& c, const std::string& password);

enum class SaveFormat { kHex, kBinary };
// Reads [address, address + length) and writes it to `path`.
ReturnCode ReadToFile(const ReadContext& c, uint32_t address, uint32_t length, const std::string& path,
                      SaveFormat format);
// Reads [address, address + length) into `out`, through a scratch file.
ReturnCode ReadBytes(const ReadContext& c, uint32_t address, uint32_t length, const std::string& scratch_path,
                     std::vector<uint8_t>* out);

}  // namespace flashseq
