#include "updater/search/kervo_suche_thread.h"

#include <array>

#include "support/tools/logger.h"
#include "updater/search/ping_program.h"

namespace search {

namespace {

constexpr std::array<const char*, 10> kPortList{"COM1", "COM2", "COM3", "COM4", "COM5",
                                                "COM6", "COM7", "COM8", "COM9", "COM10"};

std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

TKervoSucheThread::TKervoSucheThread(std::optional<plat::PortName> port, SearchOptions options)
    : cycle_(!port), options_(std::move(options)) {
  if (!options_.log_info)
    options_.log_info = [](const std::string& text) {
      support::the_logger().log_info(support::the_logger().context_text(), text);
    };
  if (!options_.log_error)
    options_.log_error = [](const std::string& text) {
      support::the_logger().log_exception(support::the_logger().context_text(), text);
    };
  if (!options_.make_port) options_.make_port = [] { return plat::CreateSerialPort(); };
  options_.log_info("TKervoSucheThread.Create");
  port_ = options_.make_port();
  if (port) port_name_ = port->is_device_path() ? port->text() : "Com" + std::to_string(port->number());
}

TKervoSucheThread::~TKervoSucheThread() {
  bool handler_called = false;
  {
    std::lock_guard lock(mu_);
    terminate_ = destroying_ = true;
    handler_called = in_handler_;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    // Inside the handler (or waited for by it) a join would never return;
    // the thread touches nothing of this object after the handler.
    if (handler_called || thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
  options_.log_info("TKervoSucheThread.Destroy");
  port_.reset();  // closes the port if it is still open
}

void TKervoSucheThread::Start(Completion on_finished) {
  if (thread_.joinable()) return;
  running_ = true;
  thread_ = std::thread([this, done = std::move(on_finished)] {
    Execute();
    {
      std::lock_guard lock(mu_);
      running_ = false;
      if (destroying_ || !done) return;
      in_handler_ = true;
    }
    done(*this);
  });
}

void TKervoSucheThread::RequestTerminate() {
  {
    std::lock_guard lock(mu_);
    terminate_ = true;
  }
  wake_.notify_all();
}

void TKervoSucheThread::Join() {
  {
    std::lock_guard lock(mu_);
    if (in_handler_) return;
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::string TKervoSucheThread::failure() const {
  std::lock_guard lock(mu_);
  return failure_;
}

std::string TKervoSucheThread::port_name() const {
  std::lock_guard lock(mu_);
  return port_name_;
}

void TKervoSucheThread::SetPortName(std::string name) {
  std::lock_guard lock(mu_);
  port_name_ = std::move(name);
}

bool TKervoSucheThread::TerminateRequested() {
  std::lock_guard lock(mu_);
  return terminate_;
}

bool TKervoSucheThread::Pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return wake_.wait_for(lock, d, [this] { return terminate_; });
}

void TKervoSucheThread::Execute() {
  options_.log_info("TKervoSucheThread.Execute");
  for (int i = 0; !port_error_;) {
    if (TerminateRequested() || Pause(options_.pause)) {
      options_.log_info("TKervoSucheThread.Execute [ABGEBROCHEN]");
      aborted_ = true;
      return;
    }
    if (port_->IsOpen()) port_->Close();
    if (cycle_) SetPortName(Trimmed(kPortList[static_cast<size_t>(i) % kPortList.size()]));
    if (options_.on_attempt) {
      const auto per_attempt = options_.pause + std::chrono::milliseconds(kReadTimeoutMs);
      options_.on_attempt(i + 1, options_.attempts,
                          std::chrono::duration_cast<std::chrono::seconds>(per_attempt * (options_.attempts - i)));
    }
    if (OpenPort() && ComTest()) return;
    if (++i >= options_.attempts) return;
  }
}

bool TKervoSucheThread::OpenPort() {
  const plat::OpenResult opened = port_->Open(port_name());
  if (!opened.ok()) {
    // While cycling, a port that is missing or in use just fails this
    // attempt. The one port the user named will not open by waiting: the
    // search ends with the reason and what to do.
    if (cycle_) return false;
    options_.log_error("TKervoSucheThread.OpenPort: " + opened.message);
    std::lock_guard lock(mu_);
    failure_ = opened.message;
    port_error_ = true;
    return false;
  }
  // The probe's line settings: 57600 8N1, no flow control, DTR and RTS off.
  return port_->Configure(kBaud, plat::Parity::None, 8, 1) && port_->SetDtr(false) && port_->SetRts(false);
}

void TKervoSucheThread::DrainUntil(std::chrono::steady_clock::time_point end) {
  uint8_t buffer[256];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || port_->Read(buffer, sizeof buffer, static_cast<int>(left.count())) < 0) return;
  }
}

bool TKervoSucheThread::ComTest() {
  const std::string name = port_name();
  options_.log_info("TKervoSucheThread.ComTest " + name);
  // Only an answer to this probe counts: a device still in normal mode
  // answers the sync byte too, and what it sent before must neither pass for
  // the ROM loader's answer nor stand in the way of it.
  port_->Purge(true, false);
  const uint8_t sync = kSyncByte;
  uint8_t answer = 0;
  // A port error (not a missing answer) ends the whole search.
  auto failed = [&](int result, const char* what) {
    if (result >= 0) return false;
    options_.log_error("TKervoSucheThread.ComTest: " + std::string(what) + " " + name + " failed");
    port_error_ = true;
    return true;
  };
  if (failed(port_->Write(&sync, 1), "writing to")) return false;
  const auto window_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
  const int got = port_->Read(&answer, 1, kReadTimeoutMs);
  if (failed(got, "reading from") || got != 1) return false;
  if (answer != kIdentByte) {
    // Another answer is read to the end of the window: every attempt then
    // takes its full time (the time left shown stays true), and nothing of
    // it is left for the next probe.
    DrainUntil(window_end);
    return false;
  }
  options_.log_info("TKervoSucheThread.ComTest 0xD5 gelesen :-)");
  const int sent = port_->Write(kPingProgram.data(), kPingProgram.size());
  if (failed(sent, "writing to") || static_cast<size_t>(sent) != kPingProgram.size()) return false;
  options_.log_info("TKervoSucheThread.ComTest PingProgramm geschrieben :-)");
  // The ping program runs before the port goes; the pauses belong to the
  // probe, so a termination request does not cut them short.
  std::this_thread::sleep_for(options_.after_ping);
  port_->Close();
  found_ = true;
  std::this_thread::sleep_for(options_.after_ping);
  return true;
}

}  // namespace search
