// A resource library whose texts 1 and 2 are the variables FAKE_RES_TEXT1 and
// FAKE_RES_TEXT2 (none when unset).
#include <cstdlib>

#include "platform/export.h"

FL_EXPORT const char* ResourceText(int id) {
  if (id == 1) return std::getenv("FAKE_RES_TEXT1");
  if (id == 2) return std::getenv("FAKE_RES_TEXT2");
  return nullptr;
}
