/*
 * Repeats connect, exercise and disconnect while counting results, driving the window through
 * hooks and reading the outcome from the client. The hooks return nothing, so the client passed in
 * must be the one they operate on.
 */
#include "forms/protocol/link_test.h"

namespace forms {

namespace {
template <typename F, typename... A>
void Call(const F& f, A... a) {
  // An empty hook is skipped, so a caller may leave out those it does not need.
  if (f) f(a...);
}
}  // namespace

t_link_test_result t_link_test::Run(t_dec_client& client, LinkTestKind kind, int passes,
                                    const t_link_test_hooks& h) {
  // Clears any earlier request; a stop counts only once the run has begun.
  stop_ = false;
  t_link_test_result r;
  auto count_error = [&] { Call(h.on_error, ++r.errors); };
  auto count_ok = [&] { Call(h.on_ok, ++r.ok); };
  // Counts the error and ends the test disconnected.
  auto fail_and_end = [&] {
    count_error();
    Call(h.process_messages);
    Call(h.disconnect);
  };
  if (client.connected()) Call(h.disconnect);
  for (int pass = 1; pass <= passes; ++pass) {
    r.passes = pass;
    Call(h.on_pass, pass);
    Call(h.connect);
    Call(h.process_messages);
    bool connected = client.connected();
    if (kind == LinkTestKind::Connect) {
      if (!connected) {
        fail_and_end();
        return r;
      }
      count_ok();
    } else if (!connected) {
      // Unlike in the Connect test, a failed connect is only counted here and the next pass still
      // runs.
      count_error();
    } else {
      client.ResetMemory();
      if (kind == LinkTestKind::TimeSignal) Call(h.set_number, std::string("2"));
      Call(h.send_configurations);
      if (kind == LinkTestKind::TimeSignal) Call(h.process_messages);
      if (!client.CheckConfigurations()) {
        fail_and_end();
        return r;
      }
      if (kind == LinkTestKind::TimeSignal) {
        for (uint16_t n = 0; n <= 2; ++n) {
          TimeSignalRecord record;
          if (!client.GetTimeSignal(n, record)) {
            fail_and_end();
            return r;
          }
        }
      }
      count_ok();
    }
    Call(h.disconnect);
    Call(h.process_messages);
    Call(h.pause, 500);
    // Checked after the disconnect and the pause, so a stopped test also ends disconnected.
    if (stop_) break;
  }
  return r;
}

}  // namespace forms
