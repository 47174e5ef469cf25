#include "updater/wizard/device_search.h"

namespace wizard {

DeviceSearch::DeviceSearch(const plat::PortName& port, search::SearchOptions options, QObject* parent)
    : QObject(parent) {
  qRegisterMetaType<SearchEnd>();
  // Queued by the signal itself: the receiver lives on the GUI thread.
  options.on_attempt = [this](int number, int attempts, std::chrono::seconds left) {
    emit attempt(number, attempts, static_cast<int>(left.count()));
  };
  thread_ = std::make_unique<search::TKervoSucheThread>(port, std::move(options));
}

DeviceSearch::~DeviceSearch() {
  {
    std::lock_guard<std::mutex> lock(hand_off_->mu);
    hand_off_->detached = true;
  }
  hand_off_->cv.notify_all();
  thread_.reset();  // terminates and joins
}

void DeviceSearch::Start() {
  thread_->Start([this, hand_off = hand_off_](const search::TKervoSucheThread& t) { OnFinished(t, hand_off); });
}

void DeviceSearch::RequestTerminate() { thread_->RequestTerminate(); }

bool DeviceSearch::running() const { return thread_->running(); }

void DeviceSearch::OnFinished(const search::TKervoSucheThread& t, const std::shared_ptr<HandOff>& hand_off) {
  const SearchEnd end{t.found(), t.aborted(), t.port_name(), t.failure()};
  {
    std::lock_guard<std::mutex> lock(hand_off->mu);
    if (hand_off->detached) return;
  }
  // The context object is this one: when it is destroyed before the call is
  // delivered, the call is dropped and the destructor has released the wait.
  QMetaObject::invokeMethod(
      this,
      [this, end, hand_off] {
        emit ended(end);
        {
          std::lock_guard<std::mutex> lock(hand_off->mu);
          hand_off->handled = true;
        }
        hand_off->cv.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(hand_off->mu);
  hand_off->cv.wait(lock, [&hand_off] { return hand_off->handled || hand_off->detached; });
}

}  // namespace wizard
