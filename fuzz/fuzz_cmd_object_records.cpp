// Boot and flash files as the command library walks them: any bytes must end
// the walk inside the data, with 0 or the file's error code.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "cmd/login/object_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> image(data, size);
  const uint8_t* end = data + size;
  auto inside = [&](const uint8_t* p, size_t n) {
    if (n > 0 && (p < data || p + n > end)) std::abort();
  };
  int32_t walked = hlvcmd::WalkModule(image, 176, [&](const hlvcmd::DataRecord& r) {
    inside(r.data, r.size);
    return 0;
  });
  if (walked != 0 && walked != 176) std::abort();
  int32_t framed = hlvcmd::WalkLoadFrames(image, 178, [](uint32_t, const uint8_t*, size_t count) {
    if (count == 0 || count > 255) std::abort();
    return 0;
  });
  if (framed != 0 && framed != 178) std::abort();
  uint32_t low = 0;
  uint32_t high = 0;
  int32_t ranged = hlvcmd::ImageRange(image, 178, &low, &high);
  if (ranged != 0 && ranged != 178) std::abort();
  if (ranged == 0 && (high & 1) != 0) std::abort();
  return 0;
}
