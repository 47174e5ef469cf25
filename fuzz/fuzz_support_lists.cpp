// List files in the "/entry" form, read into a unit definition list: bad
// numbers, flags, enumerations and duplicate indexes end the load with an
// exception, never with a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/tools/unit_converter_list_and_items.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  support::t_unit_list list;
  try {
    list.load_from_text(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const support::e_support_error&) {
  }
  return 0;
}
