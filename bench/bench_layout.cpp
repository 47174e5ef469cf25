/*
 * Tells an installed layout from a build tree by whether HLVDm.so lies beside the running
 * executable, and keeps the answer for every later call.
 */
#include "bench_layout.h"

#include <filesystem>

#include "platform/library.h"

namespace fs = std::filesystem;

namespace benchlayout {

const Layout& Here() {
  static const Layout layout = [] {
    const fs::path here = fs::path(plat::ExecutablePath()).parent_path();
    if (fs::exists(here / "HLVDm.so")) return Layout{here.string(), (here / "kervo-sim").string()};
    return Layout{(here.parent_path() / "program").string(), (here.parent_path() / "sim" / "kervo-sim").string()};
  }();
  return layout;
}

}  // namespace benchlayout
