/*
 * Deregisters the converter on destruction and clears the shared instance pointer if it still
 * refers to it.
 */
#include "support/tools/unit_converter.h"

namespace support {

t_unit_converter::~t_unit_converter() { singleton_destroyed(this); }

}  // namespace support
