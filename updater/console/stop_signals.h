#pragma once
// An orderly stop on SIGINT, SIGTERM and SIGHUP. The signals are blocked in
// every thread and taken by one thread of their own (sigwait), so nothing
// runs in a signal handler: the first one sets `stop()` and calls the "on
// stop" hook, the second one sets `urgent()` and calls the "at once" hook.
// Create it (or call BlockStopSignals) before any other thread, so that every
// thread inherits the blocked mask.
//
// A worker also watches `kParentGoneSignal`, its parent-death signal. It
// only ever asks for the orderly stop: the kernel sends it again each time
// the orphan is handed to another of its dying parent's threads, so one
// death can bring several, and none of them may count as the second signal.
#include <signal.h>

#include <atomic>
#include <functional>
#include <stop_token>
#include <thread>

#include "platform/event.h"

namespace updater {

inline constexpr int kParentGoneSignal = SIGUSR1;

// Blocks the three signals (and the parent-death signal) in the calling
// thread; call it first in main, so that no thread (a logger's writer, say)
// ever takes one with its default action.
void BlockStopSignals();

class StopSignals {
 public:
  // The hooks run on the watching thread (each may be empty): `at_once` at
  // the second signal, `on_stop` at the first (a parent-death signal too).
  // `follow_parent` also takes kParentGoneSignal as a stop request.
  explicit StopSignals(std::function<void()> at_once = {}, bool follow_parent = false,
                       std::function<void()> on_stop = {});
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Set at the first signal (or by RequestStop); pollable.
  plat::Event& stop() const { return stop_; }
  // Set at the second signal.
  plat::Event& urgent() const { return urgent_; }
  // The same stop for the download manager's waits.
  std::stop_token token() const { return source_.get_token(); }
  bool stopping() const { return stop_.IsSet(); }
  // The signal that asked for the stop (kParentGoneSignal: the parent died);
  // 0 for none or a request from code.
  int signal() const { return signal_.load(); }
  void RequestStop();

 private:
  void Watch();

  std::function<void()> at_once_;
  const bool follow_parent_;
  std::function<void()> on_stop_;
  mutable plat::Event stop_{true, false};
  mutable plat::Event urgent_{true, false};
  std::atomic<int> signal_{0};
  std::stop_source source_;
  std::thread thread_;
};

}  // namespace updater
