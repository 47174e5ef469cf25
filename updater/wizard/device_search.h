#pragma once
// The search thread as the wizard uses it: its completion handler runs on
// the GUI thread while the search thread waits for it to return. When the
// wizard goes away first, the waiting search thread is released instead, so
// tearing down never blocks on a thread that waits for the GUI.
#include <QObject>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "updater/search/kervo_suche_thread.h"

namespace wizard {

struct SearchEnd {
  bool found = false;
  bool aborted = false;
  std::string port_name;  // "Com3"
  std::string failure;    // why the port could not be searched; "" when it was
};

class DeviceSearch : public QObject {
  Q_OBJECT
 public:
  DeviceSearch(const plat::PortName& port, search::SearchOptions options, QObject* parent = nullptr);
  // Releases a waiting search thread, then terminates and joins it.
  ~DeviceSearch() override;

  void Start();
  void RequestTerminate();
  bool running() const;

 signals:
  // Queued to the GUI thread; the search thread waits until its slots return.
  void ended(const wizard::SearchEnd& end);
  // Before each attempt, queued to the GUI thread.
  void attempt(int number, int attempts, int seconds_left);

 private:
  // The hand-off between the search thread and the GUI thread. Shared, because
  // the search thread may still be leaving its wait when this object is gone.
  struct HandOff {
    std::mutex mu;
    std::condition_variable cv;
    bool handled = false;
    bool detached = false;
  };

  void OnFinished(const search::TKervoSucheThread& thread, const std::shared_ptr<HandOff>& hand_off);

  std::shared_ptr<HandOff> hand_off_ = std::make_shared<HandOff>();
  std::unique_ptr<search::TKervoSucheThread> thread_;
};

}  // namespace wizard

Q_DECLARE_METATYPE(wizard::SearchEnd)
