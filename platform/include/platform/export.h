#pragma once
// Symbol visibility. Everything builds with hidden visibility; the platform
// library marks its API with PLAT_API, and the three run-time libraries mark
// their C exports with FL_EXPORT (the only symbols they export).
#define PLAT_API __attribute__((visibility("default")))
#define FL_EXPORT extern "C" __attribute__((visibility("default")))
