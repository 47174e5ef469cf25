#pragma once
// kervo-sim as a child process, so that its CPU time stays out of the host's.
#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace chainbench {

class SimProcess {
 public:
  ~SimProcess();
  // Starts `program` with `args` and reads the device path it prints first.
  bool Start(const std::string& program, const std::vector<std::string>& args, std::string* error);
  const std::string& DevicePath() const { return device_; }
  // Ends standard input (the simulator stops, writes its results and exits)
  // and waits for it; its exit status, -1 when it did not end normally.
  int Finish();
  // CPU seconds the simulator used, valid after Finish().
  double CpuSeconds() const;

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::string device_;
  rusage usage_{};
};

}  // namespace chainbench
