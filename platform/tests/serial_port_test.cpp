/*
 * Runs a SerialPort on the slave end of a pseudo-terminal while the test plays the device on the
 * master end. The fixture opens the port before each of its tests; bytes sent on the master become
 * the port's input, and Receive collects what the port writes. Where a call blocks, a thread acts
 * as the peer and is joined before its results are used. The remaining tests do without the
 * fixture and check port name mapping, exclusive use and the texts of open errors.
 */
#include "platform/serial.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/event.h"
#include "platform/serial_errors.h"
#include "platform/ticks.h"
#include "pty_pair.h"

namespace {

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = plat::CreateSerialPort();
    const plat::OpenResult r = port_->Open(pty_.slave());
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_EQ(r.device, pty_.slave());
  }

  // Gives only the bytes that arrived: a timeout yields a shorter string, and an error (-1) yields
  // an empty one.
  std::string ReadText(size_t count, int timeout_ms) {
    std::string buf(count, '\0');
    const int n = port_->ReadExact(reinterpret_cast<uint8_t*>(buf.data()), count, timeout_ms);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
  }

  // Bytes written to a pty travel to the other side asynchronously.
  int WaitForCountIn(int want) {
    // Polls up to 400 times with 5 ms pauses, about two seconds, and returns the last count so
    // that a failed comparison shows it.
    int count = port_->BytesWaitingIn();
    for (int i = 0; i < 400 && count != want; ++i) {
      plat::Sleep(5);
      count = port_->BytesWaitingIn();
    }
    return count;
  }

  // Declared before port_, so it is destroyed after it: the port closes while the master is still
  // open.
  PtyPair pty_;
  std::unique_ptr<plat::SerialPort> port_;
};

TEST_F(SerialPortTest, TimedReadWaitsThenGivesUp) {
  uint8_t buf[8];
  const uint32_t start = plat::GetTickCount();
  EXPECT_EQ(port_->Read(buf, sizeof buf, 150), 0);
  const uint32_t elapsed = plat::TicksSince(start);
  // The lower bound is 10 ms under the requested 150, which leaves room for tick granularity; the
  // upper one only catches a read that hangs.
  EXPECT_GE(elapsed, 140u);
  EXPECT_LT(elapsed, 3000u);
}

TEST_F(SerialPortTest, TimedReadReturnsWhenBytesArrive) {
  // The delay lets Read start waiting on an empty line before the bytes come.
  std::thread peer([&] {
    plat::Sleep(100);
    pty_.Send("xyz");
  });
  uint8_t buf[8] = {};
  const uint32_t start = plat::GetTickCount();
  const int n = port_->Read(buf, sizeof buf, 5000);
  const uint32_t elapsed = plat::TicksSince(start);
  peer.join();
  // A timed read may return with fewer bytes than were sent, so only the first is checked.
  ASSERT_GE(n, 1);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_GE(elapsed, 90u);
  EXPECT_LT(elapsed, 4000u);  // returned on the data, not on the time limit
}

TEST_F(SerialPortTest, ReadExactCollectsPiecesUntilCountOrDeadline) {
  std::thread peer([&] {
    pty_.Send("12");
    plat::Sleep(60);
    pty_.Send("345");
  });
  // The read must go on past the 60 ms gap: two bytes, then three, make the five asked for.
  EXPECT_EQ(ReadText(5, 5000), "12345");
  peer.join();

  pty_.Send("ab");
  const uint32_t start = plat::GetTickCount();
  // At the deadline the two bytes received are handed over, not dropped or turned into an error.
  EXPECT_EQ(ReadText(5, 200), "ab");
  EXPECT_GE(plat::TicksSince(start), 190u);
}

TEST_F(SerialPortTest, WriteReachesPeerAndDrains) {
  const std::string text(3000, 'w');  // more than one pty buffer chunk
  std::string seen;
  // The peer must read while Write runs, since a full pty buffer can hold up the writer. It fills
  // seen, which is therefore read only after the join.
  std::thread peer([&] { seen = pty_.Receive(text.size(), 3000); });
  EXPECT_EQ(port_->Write(reinterpret_cast<const uint8_t*>(text.data()), text.size()), static_cast<int>(text.size()));
  EXPECT_TRUE(port_->Drain());
  peer.join();
  EXPECT_EQ(seen, text);
  EXPECT_EQ(port_->BytesPendingOut(), 0);
}

TEST_F(SerialPortTest, CountsWaitingBytesAndPurgeEmptiesInput) {
  EXPECT_EQ(port_->BytesWaitingIn(), 0);
  pty_.Send("hello");
  // Waits until all five bytes are in, otherwise late ones could arrive after the purge and break
  // the zero count.
  ASSERT_EQ(WaitForCountIn(5), 5);
  EXPECT_TRUE(port_->Purge(true, true));
  EXPECT_EQ(port_->BytesWaitingIn(), 0);
  uint8_t buf[8];
  // With a zero time limit an empty line gives 0 at once; -1 is kept for errors.
  EXPECT_EQ(port_->Read(buf, sizeof buf, 0), 0);
  // The port still works after the purge.
  pty_.Send("z");
  EXPECT_EQ(ReadText(1, 3000), "z");
}

TEST_F(SerialPortTest, WaitReadableEndsOnDataStopOrTime) {
  plat::Event stop;
  EXPECT_EQ(port_->WaitReadable(50, &stop), plat::WaitResult::Timeout);

  std::thread stopper([&] {
    plat::Sleep(50);
    stop.Set();
  });
  EXPECT_EQ(port_->WaitReadable(10000, &stop), plat::WaitResult::Stopped);
  stopper.join();

  // A stop event left set could end the next wait before the data does.
  stop.Reset();
  pty_.Send("a");
  EXPECT_EQ(port_->WaitReadable(3000, &stop), plat::WaitResult::Readable);
  // Waiting consumes nothing, so the same byte makes the line readable again. A null stop event is
  // accepted.
  EXPECT_EQ(port_->WaitReadable(3000, nullptr), plat::WaitResult::Readable);
}

TEST_F(SerialPortTest, HangUpEndsWaitsAtOnce) {
  // Closing the master hangs up the slave side, which the port must report as an error instead of
  // waiting.
  pty_.CloseMaster();
  uint8_t buf[4];
  const uint32_t start = plat::GetTickCount();
  EXPECT_EQ(port_->Read(buf, sizeof buf, 5000), -1);
  EXPECT_EQ(port_->ReadExact(buf, sizeof buf, 5000), -1);
  EXPECT_EQ(port_->WaitReadable(5000, nullptr), plat::WaitResult::Error);
  // Three calls with 5000 ms limits finish within 4000 ms together, so none of them waited out its
  // limit.
  EXPECT_LT(plat::TicksSince(start), 4000u);
}

TEST_F(SerialPortTest, ModemLinesOnPtyAreNoOps) {
  for (bool on : {true, false}) {
    EXPECT_TRUE(port_->SetRts(on));
    EXPECT_TRUE(port_->SetDtr(on));
  }
}

TEST_F(SerialPortTest, ConfigureAppliesRawLineSettings) {
  struct Case {
    uint32_t baud;
    plat::Parity parity;
    int data_bits, stop_bits;
    bool ok;
    // Compared only in rows with ok true; the refused rows carry 0 as a filler.
    speed_t speed;
  };
  const Case cases[] = {
      {9600, plat::Parity::None, 8, 1, true, B9600},
      {57600, plat::Parity::Even, 7, 2, true, B57600},
      {115200, plat::Parity::Odd, 8, 1, true, B115200},
      {300, plat::Parity::Mark, 5, 1, true, B300},
      {12345, plat::Parity::None, 8, 1, false, 0},
      {9600, plat::Parity::None, 9, 1, false, 0},
      {9600, plat::Parity::None, 8, 3, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    // Starts each case from a known speed, so a refused setting can be shown to leave 19200 in
    // place.
    ASSERT_TRUE(port_->Configure(19200));
    EXPECT_EQ(port_->Configure(c.baud, c.parity, c.data_bits, c.stop_bits), c.ok);
    // Terminal settings asked on the master side are the slave's.
    termios tio{};
    ASSERT_EQ(::tcgetattr(pty_.master(), &tio), 0);
    // Binary data needs these off: ICANON would hold input back until a line end, ECHO would send
    // it back, and ISIG would turn bytes such as 0x03 into signals.
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    // IXON would swallow 0x11 and 0x13 as flow control, and ICRNL would change 0x0D to 0x0A.
    EXPECT_EQ(tio.c_iflag & (IXON | ICRNL), 0u);
    // CLOCAL makes the line ignore carrier detect.
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
    if (!c.ok) {
      EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));  // unchanged
      continue;
    }
    EXPECT_EQ(cfgetospeed(&tio), c.speed);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.stop_bits == 2);
    // A pseudo-terminal keeps CS8 without parity whatever it is asked, so
    // data bits and parity cannot be checked here.
  }
}

TEST_F(SerialPortTest, SecondOpenIsBusyUntilClosed) {
  auto other = plat::CreateSerialPort();
  const plat::OpenResult busy = other->Open(pty_.slave());
  // The fixture's port already holds this device, so a second open in the same process is refused
  // as well.
  EXPECT_EQ(busy.status, plat::OpenStatus::Busy);
  EXPECT_NE(busy.message.find("in use by another program"), std::string::npos) << busy.message;
  EXPECT_FALSE(other->IsOpen());

  port_->Close();
  EXPECT_TRUE(other->Open(pty_.slave()).ok());
}

TEST(SerialPortOpen, ComNameOpensMappedDeviceExclusively) {
  PtyPair pty;
  const std::string map = "COM77=" + pty.slave();
  ::setenv("FIRMLIFT_COM_MAP", map.c_str(), 1);
  auto a = plat::CreateSerialPort();
  auto b = plat::CreateSerialPort();
  const plat::OpenResult ra = a->Open("com77");
  const plat::OpenResult rb = b->Open("\\\\.\\COM77");
  ::unsetenv("FIRMLIFT_COM_MAP");
  // Checked after the variable is unset, because a failed ASSERT leaves the test at once and would
  // pass the mapping on to later tests.
  ASSERT_TRUE(ra.ok()) << ra.message;
  EXPECT_EQ(ra.device, pty.slave());
  EXPECT_EQ(rb.status, plat::OpenStatus::Busy);
  EXPECT_NE(rb.message.find("(COM77)"), std::string::npos) << rb.message;
}

TEST(SerialPortOpen, FailuresSayWhy) {
  // The process id keeps test runs in the same directory from sharing the file.
  const std::string plain_file = std::string(FIRMLIFT_BINARY_DIR) + "/serial_port_test_plain_file_" + std::to_string(::getpid());
  std::ofstream(plain_file) << "not a tty";
  struct Case {
    std::string name;
    plat::OpenStatus status;
    std::string in_message;
  };
  const Case cases[] = {
      {"/dev/ttyFirmliftNone", plat::OpenStatus::NotFound, "does not exist"},
      {"LPT1", plat::OpenStatus::UnknownPort, "not a serial port name"},
      {"COM999", plat::OpenStatus::UnknownPort, "FIRMLIFT_COM_MAP"},
      {plain_file, plat::OpenStatus::Failed, plain_file},
  };
  for (const Case& c : cases) {
    auto port = plat::CreateSerialPort();
    const plat::OpenResult r = port->Open(c.name);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_NE(r.message.find(c.in_message), std::string::npos) << r.message;
    EXPECT_FALSE(port->IsOpen());
  }
  std::remove(plain_file.c_str());
}

TEST(SerialOpenFailure, MapsErrorsToStatusAndMessage) {
  struct Case {
    int err;
    plat::OpenStatus status;
    const char* in_message;
  };
  // EPERM is treated like EACCES, and EWOULDBLOCK, which flock gives for a lock held elsewhere,
  // like EBUSY. Other errors keep the system's own text.
  const Case cases[] = {
      {EACCES, plat::OpenStatus::PermissionDenied,
       "No permission to open /dev/ttyUSB0 (COM33). Add your user to the 'dialout' group: "
       "sudo usermod -aG dialout $USER, then log out and in again."},
      {EPERM, plat::OpenStatus::PermissionDenied, "'dialout' group"},
      {ENOENT, plat::OpenStatus::NotFound, "/dev/ttyUSB0 (COM33) does not exist"},
      {EBUSY, plat::OpenStatus::Busy, "/dev/ttyUSB0 (COM33) is in use by another program"},
      {EWOULDBLOCK, plat::OpenStatus::Busy, "in use by another program"},
      {EIO, plat::OpenStatus::Failed, "Input/output error"},
  };
  for (const Case& c : cases) {
    // The name \\.\com33 must appear in messages as COM33, in brackets after the device path.
    const plat::OpenResult r = plat::OpenFailure(c.err, "\\\\.\\com33", "/dev/ttyUSB0");
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.device, "/dev/ttyUSB0");
    EXPECT_NE(r.message.find(c.in_message), std::string::npos) << r.message;
  }
  // A device path given directly is named alone.
  EXPECT_EQ(plat::OpenFailure(EACCES, "/dev/ttyS0", "/dev/ttyS0").message.find("/dev/ttyS0."),
            std::string("No permission to open ").size());
}

}  // namespace
