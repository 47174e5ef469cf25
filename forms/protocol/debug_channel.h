#pragma once
// DebugMessage: every communicator line goes to the log by its type and, when
// a memo is attached (the window's debug output), to the memo as well.
#include <functional>
#include <mutex>
#include <string>

namespace forms {

enum class DebugType { Info = 0, Assertion = 1, Exception = 2 };

class t_debug_channel {
 public:
  using Memo = std::function<void(const std::string& line)>;

  // The memo decides itself whether it shows the line (the CBDebug check box).
  void SetMemo(Memo memo);
  // type 0, 1, 2; any other type throws std::invalid_argument("Illegaler Case").
  void DebugMessage(const std::string& text, const std::string& context, int type);
  void DebugMessage(const std::string& text, DebugType type = DebugType::Info);
  // Lines of the communication channel only, never in the memo.
  void Communication(const std::string& text);

 private:
  Memo memo_;
};

}  // namespace forms
