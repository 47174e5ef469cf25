// Opening a device node: the wait for a hot-plugged node's permissions and
// the low-latency request.
#include "platform/device_open.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/serial.h"
#include "pty_pair.h"

namespace fs = std::filesystem;

namespace {

// A device node that udev has not handed over yet: the fake refuses the
// first `refusals` opens with EACCES; at the last refusal the node's mode
// changes, as udev's chgrp/chmod would change it.
class FreshNode : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/flnodeXXXXXX";
    const int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ::close(fd);
    node_ = tmpl;
  }
  void TearDown() override { fs::remove(node_); }

  plat::NodeOpener Refusing(int refusals, int error = EACCES) {
    return [this, refusals, error](const std::string& device) {
      ++calls_;
      if (calls_ <= refusals) {
        if (calls_ == refusals) ::chmod(device.c_str(), 0660);
        errno = error;
        return -1;
      }
      return ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    };
  }

  std::string node_;
  int calls_ = 0;
};

TEST_F(FreshNode, OpensOnceTheNodesPermissionsChange) {
  // Refused before the watch and once after it: only the attribute change wakes the wait.
  const int fd = plat::OpenDeviceNode(node_, Refusing(2), 60000);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(calls_, 3);
}

TEST_F(FreshNode, APermissionThatNeverComesIsReportedAfterTheLimit) {
  const int fd = plat::OpenDeviceNode(node_, Refusing(1000), 200);
  const int err = errno;
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(err, EACCES);
  EXPECT_GE(calls_, 2);
}

TEST_F(FreshNode, OtherFailuresAreAnsweredAtOnce) {
  for (int error : {ENOENT, EBUSY, EIO}) {
    calls_ = 0;
    const int fd = plat::OpenDeviceNode(node_, Refusing(1000, error), 60000);
    const int err = errno;
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(err, error);
    EXPECT_EQ(calls_, 1) << "errno " << error;
  }
}

TEST(LowLatency, APseudoTerminalHasNoSuchSettingAndStillOpens) {
  PtyPair pty;
  const int fd = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(plat::RequestLowLatency(fd), plat::LowLatency::Unsupported);
  ::close(fd);

  auto port = plat::CreateSerialPort();
  const plat::OpenResult opened = port->Open(pty.slave());
  EXPECT_TRUE(opened.ok()) << opened.message;
  EXPECT_TRUE(opened.message.empty());
  EXPECT_EQ(port->Write(reinterpret_cast<const uint8_t*>("k"), 1), 1);
  EXPECT_EQ(pty.Receive(1, 5000), "k");
}

}  // namespace
