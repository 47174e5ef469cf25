#pragma once
// The repeated link tests: connect, exercise the device, disconnect, N times,
// counting passes that worked and failures. The window supplies its clicks.
#include <atomic>
#include <functional>
#include <string>

#include "forms/protocol/dec_client.h"

namespace forms {

enum class LinkTestKind { Connect = 0, Configuration = 1, TimeSignal = 2 };

struct t_link_test_hooks {
  std::function<void()> connect;             // the connect button
  std::function<void()> disconnect;          // the disconnect button
  std::function<void()> process_messages;    // let the user interface run
  std::function<void(int ms)> pause;         // the pause between passes
  std::function<void()> send_configurations; // the SetConfig button
  std::function<void(const std::string&)> set_number;  // the set-number edit
  std::function<void(int pass)> on_pass;
  std::function<void(int ok)> on_ok;
  std::function<void(int errors)> on_error;
};

struct t_link_test_result {
  int passes = 0;
  int ok = 0;
  int errors = 0;
};

class t_link_test {
 public:
  t_link_test_result Run(t_dec_client& client, LinkTestKind kind, int passes, const t_link_test_hooks& hooks);
  // Ends a running test after its current pass.
  void RequestStop() { stop_ = true; }

 private:
  std::atomic<bool> stop_{false};
};

}  // namespace forms
