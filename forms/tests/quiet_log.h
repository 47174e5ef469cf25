#pragma once
// Test and fuzz runs write no log file: a logger switched off takes the
// program logger's place.
#include "support/tools/logger.h"

namespace forms_test {

inline void QuietLog() {
  static support::Tlogger quiet([] {
    support::logger_options o;
    o.args = {"/no_debug"};
    o.install_hooks = false;
    return o;
  }());
  support::set_the_logger(&quiet);
}

}  // namespace forms_test
