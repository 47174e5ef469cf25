#include "dm/frame/state.h"

namespace dm {

// Built at first use, torn down at unload: the worker is stopped before the
// image it uses goes away, and every registered block is released.
State& GetState() {
  static State state;
  return state;
}

}  // namespace dm
