/*
 * Builds the single State on first use; C++ makes that initialization thread-safe.
 */
#include "cmd/frame/state.h"

namespace hlvcmd {

State& TheState() {
  static State state;
  return state;
}

}  // namespace hlvcmd
