/*
 * Finds, loads and releases the command library and looks up its exports. Bind stores the handle
 * in the shared State, where lookups read it. A failed Lookup drops the binding, so later lookups
 * fail too until Bind runs again.
 */
#include "dm/frame/command_library.h"

#include "dm/frame/state.h"
#include "iface/return_codes.h"
#include "platform/profile.h"

namespace dm::cmd {

std::string OwnDirectory() {
  // Its address lies inside this module, which is how the module's own path is found.
  static const int anchor = 0;
  return plat::DirectoryOf(plat::ModulePathOf(&anchor));
}

std::string LibraryPath(const std::string& module_ini) {
  const std::string name = plat::GetProfileString(module_ini, "General", "CommandDll", "", 254);
  if (!name.empty() && !plat::IsSafeLibraryName(name)) return "";
  const std::string file = plat::LibraryFileName(name.empty() ? std::string("HLVCmd.dll") : name + ".dll");
  return OwnDirectory() + "/" + file;
}

int32_t Bind(const std::string& module_ini) {
  const std::string path = LibraryPath(module_ini);
  plat::LibHandle lib = path.empty() ? nullptr : plat::LoadLibraryFile(path);
  if (lib == nullptr) return rc::kCommandDllNotFound;
  GetState().command_library.store(lib);
  return rc::kSuccessful;
}

void Release() {
  // The exchange hands out the handle once, so a repeated Release cannot free it again.
  plat::FreeLibraryFile(GetState().command_library.exchange(nullptr));
}

void* Lookup(const char* name) {
  void* fn = FindOptional(name);
  if (fn == nullptr) Release();
  return fn;
}

void* FindOptional(const char* name) {
  plat::LibHandle lib = GetState().command_library.load();
  return lib == nullptr ? nullptr : plat::GetExport(lib, name);
}

}  // namespace dm::cmd
