#include "updater/wizard/device_search.h"

namespace wizard {

DeviceSearch::DeviceSearch(int port_number, search::SearchOptions options, QObject* parent)
    : QObject(parent), thread_(std::make_unique<search::TKervoSucheThread>(port_number, std::move(options))) {
  qRegisterMetaType<SearchEnd>();
}

DeviceSearch::~DeviceSearch() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    detached_ = true;
  }
  cv_.notify_all();
  thread_.reset();  // terminates and joins
}

DeviceSearch::DeviceSearch(const std::string& device_path, search::SearchOptions options, QObject* parent)
    : QObject(parent), thread_(std::make_unique<search::TKervoSucheThread>(device_path, std::move(options))) {
  qRegisterMetaType<SearchEnd>();
}

void DeviceSearch::Start() {
  thread_->Start([this](const search::TKervoSucheThread& t) { OnFinished(t); });
}

void DeviceSearch::RequestTerminate() { thread_->RequestTerminate(); }

bool DeviceSearch::running() const { return thread_->running(); }

void DeviceSearch::OnFinished(const search::TKervoSucheThread& t) {
  const SearchEnd end{t.found(), t.aborted(), t.port_name()};
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (detached_) return;
  }
  // The context object is this one: when it is destroyed before the call is
  // delivered, the call is dropped and the destructor has released the wait.
  QMetaObject::invokeMethod(
      this,
      [this, end] {
        emit ended(end);
        {
          std::lock_guard<std::mutex> lock(mu_);
          handled_ = true;
        }
        cv_.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return handled_ || detached_; });
}

}  // namespace wizard
