// A loadable library that is no network library.
#include "platform/export.h"

FL_EXPORT int NoNetMarker() { return 1; }
