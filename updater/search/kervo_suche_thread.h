#pragma once
// The search for a device in its programming mode: probe the serial port
// again and again until the processor's ROM loader answers the sync byte,
// then send it the ping program. Runs on a thread of its own. Input waiting
// before a probe is dropped: a device still in normal mode answers probes
// too, and only the answer to this probe counts.
//
//   search::TKervoSucheThread t(plat::PortName::Com(3));  // nothing cycles COM1..COM10
//   t.Start([](const search::TKervoSucheThread& s) { ... s.found() ... });
//   ...
//   t.RequestTerminate();                  // e.g. the user cancelled
//   t.Join();
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/port_name.h"
#include "platform/serial.h"

namespace search {

struct SearchOptions {
  int attempts = 706;
  std::chrono::milliseconds pause{150};      // before each attempt
  std::chrono::milliseconds after_ping{500};  // before and after closing the port
  // The probe port; the termios port by default.
  std::function<std::unique_ptr<plat::SerialPort>()> make_port;
  // Called on the search thread before each attempt: its number (from 1),
  // the number of attempts and about how long the rest may take.
  std::function<void(int attempt, int attempts, std::chrono::seconds left)> on_attempt;
  // Log entries; the process logger by default (info and error entries).
  std::function<void(const std::string&)> log_info;
  std::function<void(const std::string&)> log_error;
};

class TKervoSucheThread {
 public:
  using Completion = std::function<void(const TKervoSucheThread&)>;

  static constexpr uint32_t kBaud = 57600;
  static constexpr uint8_t kSyncByte = 0x00;
  static constexpr uint8_t kIdentByte = 0xD5;
  // Read total constant plus one byte's multiplier.
  static constexpr int kReadTimeoutMs = 250 + 1;

  // Always `port` ("Com<n>" or the device path); without one, cycle
  // through COM1..COM10.
  explicit TKervoSucheThread(std::optional<plat::PortName> port, SearchOptions options = {});
  // Ends the search and waits for it; a handler not yet called is skipped.
  // May be called while the handler runs (from the handler itself, or from a
  // thread the handler waits for); the handler must then not touch the
  // object once that thread let it go on.
  ~TKervoSucheThread();
  TKervoSucheThread(const TKervoSucheThread&) = delete;
  TKervoSucheThread& operator=(const TKervoSucheThread&) = delete;

  // Starts the search. `on_finished` runs once on the search thread after
  // the search ended, whatever the outcome; the thread waits for it.
  void Start(Completion on_finished = {});
  // Ends a pause at once; a probe in progress completes first.
  void RequestTerminate();
  // Waits until the search thread is done. A thread the handler may wait
  // for must not wait here before the handler was called (both would wait
  // forever); once it runs, Join returns at once. Destroying is always safe.
  void Join();

  bool running() const { return running_.load(); }
  bool found() const { return found_.load(); }
  bool aborted() const { return aborted_.load(); }
  std::string port_name() const;
  // Why the search ended before it found the device: the fixed port could not
  // be opened (missing, no permission, held by another program); "" otherwise.
  std::string failure() const;

  // The search loop and one probe on the open port (public for the thread
  // body and for tests that drive a probe directly).
  void Execute();
  bool ComTest();

 private:
  bool OpenPort();
  // Reads and drops what arrives until `end`.
  void DrainUntil(std::chrono::steady_clock::time_point end);
  // Waits `d`; true when it ended early because termination was requested.
  bool Pause(std::chrono::milliseconds d);
  bool TerminateRequested();
  void SetPortName(std::string name);

  const bool cycle_;
  SearchOptions options_;
  std::unique_ptr<plat::SerialPort> port_;

  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool terminate_ = false;
  bool destroying_ = false;  // no handler call any more
  bool in_handler_ = false;  // the handler was called
  std::string port_name_;

  std::atomic<bool> found_{false};
  std::atomic<bool> aborted_{false};
  std::atomic<bool> running_{false};
  bool port_error_ = false;  // a read or write failed: the search ends
  std::string failure_;      // guarded by mu_
  std::thread thread_;
};

}  // namespace search
