#pragma once
// Reads the device's identity in normal mode on a thread of its own and hands
// the result to the GUI thread as a queued signal; the GUI thread never waits
// for the port.
#include <QObject>
#include <QThread>
#include <memory>

#include "forms/protocol/device_identity.h"
#include "platform/port_name.h"

Q_DECLARE_METATYPE(forms::t_identity_result)

namespace wizard {

class IdentityReader : public QObject {
  Q_OBJECT
 public:
  explicit IdentityReader(QObject* parent = nullptr);
  // Joins a running read; it ends within its bounded waits.
  ~IdentityReader() override;
  // One read, or with `wait_ms` > 0 asks again until the device answers or
  // the time is up (after the device's restart).
  void Start(const plat::PortName& port, int wait_ms);
  bool running() const;

 signals:
  void identityRead(const forms::t_identity_result& result);

 private:
  std::unique_ptr<QThread> thread_;
};

}  // namespace wizard
