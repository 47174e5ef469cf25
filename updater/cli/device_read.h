#pragma once
// Reading a device's flash through the download manager while its flash
// program runs (after login and library selection): the password, the read
// into the manager's flat image, and the image saved to a file.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "updater/binding/halvor_burnsuite.h"
#include "iface/return_codes.h"

namespace plat {
class Event;
}

namespace cli {

// `dm` must have the read-back exports (DmEntryPoints::CanReadBack).
struct ReadContext {
  const burnsuite::DmEntryPoints* dm = nullptr;
  uint32_t poll_ms = 50;
  // Set: the running read is stopped and its code returned.
  const plat::Event* stop = nullptr;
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

}  // namespace cli
