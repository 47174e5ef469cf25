/*
 * Takes the stop signals on one thread with sigwait, which needs them blocked, so the constructor
 * blocks them before it starts that thread. Watch turns them into stop() and urgent(), and the
 * destructor reuses urgent() to end the thread.
 */
#include "updater/console/stop_signals.h"

#include <pthread.h>
#include <signal.h>

namespace updater {
namespace {

// SIGUSR2 only wakes the watcher when the object goes away.
sigset_t Watched(bool with_wake, bool with_parent_gone) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  if (with_wake) sigaddset(&set, SIGUSR2);
  if (with_parent_gone) sigaddset(&set, kParentGoneSignal);
  return set;
}

}  // namespace

void BlockStopSignals() {
  const sigset_t set = Watched(true, true);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals(std::function<void()> at_once, bool follow_parent, std::function<void()> on_stop)
    : at_once_(std::move(at_once)), follow_parent_(follow_parent), on_stop_(std::move(on_stop)) {
  BlockStopSignals();
  thread_ = std::thread(&StopSignals::Watch, this);
}

StopSignals::~StopSignals() {
  urgent_.Set();  // tells the watcher that the wake-up is ours
  // The event must be set before this signal goes out: on SIGUSR2 Watch returns only if urgent_ is
  // set and otherwise keeps waiting, which would hang the join.
  pthread_kill(thread_.native_handle(), SIGUSR2);
  thread_.join();
}

void StopSignals::RequestStop() {
  source_.request_stop();
  stop_.Set();
}

void StopSignals::Watch() {
  const sigset_t set = Watched(true, follow_parent_);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == SIGUSR2) {
      if (urgent_.IsSet()) return;
      continue;
    }
    if (sig == kParentGoneSignal) {
      if (!stop_.IsSet()) {
        signal_ = sig;
        RequestStop();
        if (on_stop_) on_stop_();
      }
      continue;
    }
    if (!stop_.IsSet()) {
      // Stored before RequestStop, so whoever sees the stop can already read which signal caused
      // it.
      signal_ = sig;
      RequestStop();
      if (on_stop_) on_stop_();
      continue;
    }
    urgent_.Set();
    if (at_once_) at_once_();
    return;
  }
}

}  // namespace updater
