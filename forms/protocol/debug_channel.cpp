/*
 * Sends each message to the log function chosen by its type and then to the memo, if one is
 * attached. The DebugType overload adds the current logging context and delegates; Communication
 * has its own log call and bypasses the memo.
 */
#include "forms/protocol/debug_channel.h"

#include <stdexcept>

#include "forms/protocol/log_adapter.h"

namespace forms {

void t_debug_channel::SetMemo(Memo memo) { memo_ = std::move(memo); }

void t_debug_channel::DebugMessage(const std::string& text, const std::string& context, int type) {
  switch (type) {
    case 0: logging::Info(context, text); break;
    case 1: logging::Assertion(context, text); break;
    case 2: logging::Exception(context, text); break;
    default: throw std::invalid_argument("Illegaler Case");
  }
  // Comes after the switch, so an illegal type throws before the memo sees the text.
  if (memo_) memo_(text);
}

void t_debug_channel::DebugMessage(const std::string& text, DebugType type) {
  DebugMessage(text, logging::ContextText(), static_cast<int>(type));
}

void t_debug_channel::Communication(const std::string& text) {
  logging::Communication(logging::ContextText(), text);
}

}  // namespace forms
