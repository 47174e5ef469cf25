#pragma once
// Intel-HEX text for a set of address ranges: 16-byte data records, an
// extended linear address record whenever the upper 16 address bits change.
#include <string>
#include <vector>

#include "sim/model/object_records.h"

namespace ksim {

std::string IntelHexText(const std::vector<DataSegment>& segments);

}  // namespace ksim
