/*
 * Turns a run-time type into a readable name, demangled in full or cut to its unqualified part.
 */
#include "support/lists/tobject.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace support {

TObject::~TObject() = default;

std::string TObject::class_name() const { return short_type_name(typeid(*this)); }

std::string full_type_name(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence free as the deleter.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  return (status == 0 && demangled) ? std::string(demangled.get()) : std::string(type.name());
}

std::string short_type_name(const std::type_info& type) {
  std::string name = full_type_name(type);
  // Drop the namespace of the outermost name only (templates keep theirs).
  size_t depth = 0;
  size_t cut = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    if (name[i] == '>' && depth > 0) --depth;
    // "a::b<c::d>" gives "b<c::d>": the second "::" is met at depth 1 and does not move the cut.
    if (depth == 0 && name.compare(i, 2, "::") == 0) cut = i + 2;
  }
  return name.substr(cut);
}

}  // namespace support
