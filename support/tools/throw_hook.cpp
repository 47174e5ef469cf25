// Every C++ throw of the process passes here: the program's own definition
// of the runtime's throw entry takes precedence over the C++ runtime's (the
// executable comes first in symbol lookup, also for shared libraries), reports
// the raise and hands over to the runtime's own.
#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdlib>
#include <typeinfo>

#include "support/tools/exception_hooks.h"

namespace {

using throw_function = void (*)(void*, std::type_info*, void (*)(void*));

throw_function RealThrow() {
  static const auto real = reinterpret_cast<throw_function>(dlsym(RTLD_NEXT, "__cxa_throw"));
  return real;
}

}  // namespace

bool support::detail::throw_hook_linked() { return RealThrow() != nullptr; }

namespace __cxxabiv1 {

extern "C" void __cxa_throw(void* object, std::type_info* type, void (*destructor)(void*)) {
  support::detail::on_raise(object, type, __builtin_return_address(0));
  const throw_function real = RealThrow();
  if (!real) std::abort();  // no runtime below us: cannot throw at all
  real(object, type, destructor);
  __builtin_unreachable();
}

}  // namespace __cxxabiv1
