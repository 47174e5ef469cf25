#pragma once
// Run-time library loading: the stand-in for loading a DLL by full path,
// looking up an export, and finding an already loaded module by file name.
#include <string>

#include "platform/export.h"

namespace plat {

using LibHandle = void*;

// Error codes recorded by a failed load (errno values, as the log and the
// "FlashDll not loaded!" box print them): the file is missing or unreadable
// (ENOENT 2, EACCES 13), or it exists but is no loadable library (ENOEXEC 8).
struct LoadError {
  int code = 0;
  std::string text;  // the loader's own explanation
};

// Loads the library at a full path (no search path applies). nullptr on failure.
PLAT_API LibHandle LoadLibraryFile(const std::string& full_path, LoadError* error = nullptr);
PLAT_API void* GetExport(LibHandle lib, const char* name);
// Releases one reference; a null handle is ignored.
PLAT_API void FreeLibraryFile(LibHandle lib);

// Full path of an already loaded module whose file name equals `file_name`
// (e.g. "HLVCmd.so", compared without regard to case); "" when none is loaded.
PLAT_API std::string LoadedModulePath(const std::string& file_name);
// Full path of the module (executable or shared library) that holds `address`.
PLAT_API std::string ModulePathOf(const void* address);
// Full path of the running executable.
PLAT_API std::string ExecutablePath();
// Directory part of a path, without the trailing separator ("" for a bare name).
PLAT_API std::string DirectoryOf(const std::string& path);

// A library name as code or an ini file gives it, made a Linux file name:
// a trailing ".dll" (any case) becomes ".so"; a name without extension gets ".so".
PLAT_API std::string LibraryFileName(const std::string& name);
// A library name read from a file may not hold a path separator ('/' or '\')
// or ".."; libraries load only from their own directory.
PLAT_API bool IsSafeLibraryName(const std::string& name);

}  // namespace plat
