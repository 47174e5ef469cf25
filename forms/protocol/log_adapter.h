#pragma once
// The communicator's one door to the program log. Kept in one place so the
// rest of the engine does not care which logger sits behind it.
#include <string>

namespace forms::logging {

std::string ContextText();
void Info(const std::string& context, const std::string& message);
void Assertion(const std::string& context, const std::string& message);
void Exception(const std::string& context, const std::string& message);
void Communication(const std::string& context, const std::string& message);
void StartProc();
void StopProc();

// Brackets an operation with the start and stop entries.
class ProcScope {
 public:
  ProcScope() { StartProc(); }
  ~ProcScope() { StopProc(); }
  ProcScope(const ProcScope&) = delete;
  ProcScope& operator=(const ProcScope&) = delete;
};

}  // namespace forms::logging
