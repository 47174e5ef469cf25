#pragma once
// Symbol visibility and the C export boundary. Everything builds with hidden
// visibility; the platform library marks its API with PLAT_API, and the three
// run-time libraries mark their C exports with FL_EXPORT (the only symbols
// they export).
#include <type_traits>

#define PLAT_API __attribute__((visibility("default")))
#define FL_EXPORT extern "C" __attribute__((visibility("default")))

// An export's function type is the one its callers bind by name; a mismatch
// would only show as a crash at run time, so it is checked at compile time.
#define FL_EXPORT_TYPE(function, pointer_type)                         \
  static_assert(std::is_same_v<decltype(&function), pointer_type>, \
                #function " does not have the type its callers bind")

namespace plat {

// Runs the body of a C export. No exception may cross into a caller that
// cannot catch it: anything thrown (out of memory, a broken invariant) ends
// the call with `on_exception`, the export's failure value.
template <class Result, class Body>
Result ExportGuard(Result on_exception, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return on_exception;
  }
}

}  // namespace plat
