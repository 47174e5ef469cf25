// Stack lookup uses libdw (elfutils) directly: it is in Debian, reads DWARF
// line tables in-process and from separate debug files, needs no helper
// process (the addr2line back end of boost.stacktrace forks one per lookup,
// far too slow inside an exception hook) and no compiler-internal
// libbacktrace. Raw frames come from glibc's backtrace(), which is cheap
// enough to record at every raise.
#include "support/tools/stack_trace.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "support/tools/conversions.h"

namespace support {

namespace {

std::string Demangle(const char* name) {
  if (!name) return {};
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(name);
}

std::string BaseName(const char* path) {
  if (!path) return {};
  std::string text(path);
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::string UnitOf(const char* path) {
  std::string name = BaseName(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// libdw's session is not thread-safe; one per process behind a lock.
class dwarf_session {
 public:
  ~dwarf_session() {
    if (dwfl_) dwfl_end(dwfl_);
  }

  code_location lookup(uintptr_t address) {
    std::lock_guard<std::mutex> hold(mutex_);
    Dwfl_Module* module = find_module(address);
    if (!module) {
      report();  // a library loaded since the last report
      module = find_module(address);
    }
    code_location where;
    if (!module) return where;
    where.module = BaseName(dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    where.procedure = Demangle(dwfl_module_addrname(module, address));
    if (Dwfl_Line* line = dwfl_module_getsrc(module, address)) {
      int number = 0;
      const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr);
      where.unit = UnitOf(file);
      where.line = number;
    }
    return where;
  }

 private:
  Dwfl_Module* find_module(uintptr_t address) {
    if (!dwfl_ && !report()) return nullptr;
    return dwfl_addrmodule(dwfl_, address);
  }

  bool report() {
    if (!dwfl_) {
      callbacks_.find_elf = dwfl_linux_proc_find_elf;
      callbacks_.find_debuginfo = dwfl_standard_find_debuginfo;
      callbacks_.debuginfo_path = &debuginfo_path_;
      dwfl_ = dwfl_begin(&callbacks_);
      if (!dwfl_) return false;
    }
    dwfl_report_begin_add(dwfl_);
    const int rc = dwfl_linux_proc_report(dwfl_, getpid());
    dwfl_report_end(dwfl_, nullptr, nullptr);
    return rc == 0;
  }

  std::mutex mutex_;
  Dwfl* dwfl_ = nullptr;
  Dwfl_Callbacks callbacks_{};
  char* debuginfo_path_ = nullptr;
};

dwarf_session& Session() {
  // Never destroyed: exception reports may run during static destruction.
  static auto* session = new dwarf_session;
  return *session;
}

}  // namespace

code_location resolve_address(uintptr_t address, bool is_return_address) {
  if (address == 0) return {};
  return Session().lookup(is_return_address ? address - 1 : address);
}

std::vector<void*> capture_stack(int skip) {
  void* frames[64];
  const int n = backtrace(frames, 64);
  std::vector<void*> out;
  for (int i = skip + 1; i < n; ++i) out.push_back(frames[i]);
  return out;
}

std::string stack_text(const std::vector<void*>& frames) {
  std::string text;
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    const code_location where = resolve_address(reinterpret_cast<uintptr_t>(*it));
    if (!text.empty()) text += '|';
    text += format_text("[%p] ", *it) + where.module;
    if (!where.procedure.empty()) text += " " + where.procedure;
    if (!where.unit.empty()) text += " (" + where.unit + " " + std::to_string(where.line) + ")";
  }
  return text;
}

}  // namespace support
