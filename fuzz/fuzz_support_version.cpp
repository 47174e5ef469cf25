// A program file's version record: the ELF section lookup and the record decoder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/tools/version_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto section = support::elf_section_from_image(bytes, support::kVersionSection)) {
    (void)support::decode_version_record(*section);
  }
  (void)support::decode_version_record(bytes);
  return 0;
}
