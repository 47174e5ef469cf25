// Run-time loading of the flash chain's libraries and lookups of loaded modules.
#include "platform/library.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace plat {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds ASCII letters only, so the result does not depend on the locale.
bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Resolves symlinks as well as relative parts; a path that cannot be resolved comes back
// unchanged, so the result may still be relative.
std::string Absolute(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) != nullptr) return buf;
  return path;
}

// Name of the module as the loader lists it; the executable has an empty name.
std::string ModuleName(const dl_phdr_info* info) {
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return ExecutablePath();
  return Absolute(info->dlpi_name);
}

struct NameSearch {
  const std::string* file_name;
  std::string found;
};

int MatchName(dl_phdr_info* info, size_t, void* data) {
  auto* s = static_cast<NameSearch*>(data);
  std::string path = ModuleName(info);
  if (!path.empty() && SameNoCase(BaseName(path), *s->file_name)) {
    s->found = path;
    // A nonzero return ends dl_iterate_phdr, so the first match in loader order wins.
    return 1;
  }
  return 0;
}

struct AddressSearch {
  uintptr_t address;
  std::string found;
};

int MatchAddress(dl_phdr_info* info, size_t, void* data) {
  auto* s = static_cast<AddressSearch*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    // Segment addresses in the file are relative to the load base. With start 0x1000 and p_memsz
    // 0x200, address 0x11FF matches and 0x1200 does not; subtracting start, instead of adding the
    // size to it, cannot overflow.
    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (s->address >= start && s->address - start < ph.p_memsz) {
      s->found = ModuleName(info);
      return 1;
    }
  }
  return 0;
}

}  // namespace

LibHandle LoadLibraryFile(const std::string& full_path, LoadError* error) {
  auto fail = [&](int code, std::string text) -> LibHandle {
    if (error != nullptr) *error = LoadError{code, std::move(text)};
    return nullptr;
  };
  // The loader's own message does not tell a missing file from a bad one;
  // the callers report the two differently.
  struct stat st {};
  if (::stat(full_path.c_str(), &st) != 0) {
    // Anything but a permission error is reported as ENOENT, for example a path component that is
    // not a folder.
    int e = errno == EACCES ? EACCES : ENOENT;
    return fail(e, full_path + ": " + std::strerror(e));
  }
  if (!S_ISREG(st.st_mode)) return fail(ENOEXEC, full_path + ": not a regular file");
  if (::access(full_path.c_str(), R_OK) != 0) return fail(EACCES, full_path + ": " + std::strerror(EACCES));
  // RTLD_NOW resolves symbols here, so an undefined function fails the load rather than its first
  // call; RTLD_LOCAL keeps the library's symbols out of the lookup for libraries loaded later.
  void* lib = ::dlopen(full_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    // dlerror clears its message when read, so it is called once and the result kept.
    const char* why = ::dlerror();
    return fail(ENOEXEC, why != nullptr ? why : full_path + ": not a loadable library");
  }
  if (error != nullptr) *error = LoadError{};
  return lib;
}

void* GetExport(LibHandle lib, const char* name) {
  if (lib == nullptr || name == nullptr) return nullptr;
  return ::dlsym(lib, name);
}

void FreeLibraryFile(LibHandle lib) {
  if (lib != nullptr) ::dlclose(lib);
}

std::string LoadedModulePath(const std::string& file_name) {
  if (file_name.empty()) return "";
  NameSearch s{&file_name, {}};
  ::dl_iterate_phdr(MatchName, &s);
  return s.found;
}

std::string ModulePathOf(const void* address) {
  AddressSearch s{reinterpret_cast<uintptr_t>(address), {}};
  ::dl_iterate_phdr(MatchAddress, &s);
  if (!s.found.empty()) return s.found;
  Dl_info info{};
  if (::dladdr(address, &info) != 0 && info.dli_fname != nullptr) return Absolute(info.dli_fname);
  return "";
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

std::string DirectoryOf(const std::string& path) {
  // Paths from ini files may still carry the other separator.
  size_t sep = path.find_last_of("/\\");
  if (sep == std::string::npos) return "";
  // "/flash.so" gives "/" here; the cut below would leave an empty string.
  if (sep == 0) return path.substr(0, 1);
  return path.substr(0, sep);
}

std::string LibraryFileName(const std::string& name) {
  if (name.empty()) return name;
  size_t sep = name.find_last_of("/\\");
  size_t dot = name.find_last_of('.');
  // A dot counts as an extension only after the last separator: "v1.2/flash" becomes
  // "v1.2/flash.so", and "Flash.DLL" becomes "Flash.so".
  bool has_ext = dot != std::string::npos && (sep == std::string::npos || dot > sep);
  if (!has_ext) return name + ".so";
  if (SameNoCase(name.substr(dot), ".dll")) return name.substr(0, dot) + ".so";
  return name;
}

bool IsSafeLibraryName(const std::string& name) {
  if (name.empty()) return false;
  // The explicit length 3 puts the zero byte into the set; without it the string would end before
  // that byte.
  if (name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return false;
  return name.find("..") == std::string::npos;
}

}  // namespace plat
