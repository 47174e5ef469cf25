#pragma once
// The binding to the command library: where it is found and how its exports
// are looked up (on every call, so a missing one is noticed when needed).
#include <cstdint>
#include <string>

#include "platform/library.h"

namespace dm::cmd {

// The command library's full path for a module ini: the file named by
// General/CommandDll (default HLVCmd) in HLVDm's own directory. Empty when
// the name is unsafe (a path or "..").
std::string LibraryPath(const std::string& module_ini);
// HLVDm's own directory (of the module holding this code).
std::string OwnDirectory();

// Loads the library and records it as the bound one (an earlier handle is
// replaced, not released: a thread of it may still run). 250 on failure.
int32_t Bind(const std::string& module_ini);
void Release();

// The forwarding rule's lookup: a missing export (or no bound library)
// releases the binding and gives null; the caller then answers 251.
void* Lookup(const char* name);
template <class Fn>
Fn Find(const char* name) {
  return reinterpret_cast<Fn>(Lookup(name));
}
// An optional export: null when missing, the binding stays.
void* FindOptional(const char* name);

}  // namespace dm::cmd
