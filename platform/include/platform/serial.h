#pragma once
// Serial ports: one interface, the termios implementation behind it, and the
// map from Windows port names ("COM3", "\\.\COM3") to devices.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/port_details.h"

namespace plat {

class Event;

enum class Parity { None, Odd, Even, Mark, Space };

enum class OpenStatus {
  Ok,
  UnknownPort,       // the name maps to no device
  NotFound,          // the device does not exist
  PermissionDenied,  // no access; the message names the dialout group
  Busy,              // another process (or handle) has it open
  Failed,            // any other error; the message says which
};

struct OpenResult {
  OpenStatus status = OpenStatus::Failed;
  std::string device;   // the device path the name resolved to
  std::string message;  // for the user; empty on success
  bool ok() const { return status == OpenStatus::Ok; }
};

enum class WaitResult { Readable, Stopped, Timeout, Error };

class PLAT_API SerialPort {
 public:
  virtual ~SerialPort();

  // Opens a port by Windows name or device path, exclusively, raw 8N1 at 9600.
  virtual OpenResult Open(const std::string& name) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  virtual bool Configure(uint32_t baud, Parity parity = Parity::None, int data_bits = 8, int stop_bits = 1) = 0;
  // Modem lines; a port without them (a pseudo-terminal) accepts these as no-ops.
  virtual bool SetRts(bool on) = 0;
  virtual bool SetDtr(bool on) = 0;

  // Writes all bytes (blocking until the driver took them). Returns the count written, -1 on error.
  virtual int Write(const uint8_t* data, size_t size) = 0;
  // Waits up to timeout_ms for the first byte, then returns what is there
  // (at most `size`). 0 on time-out, -1 on error or hang-up.
  virtual int Read(uint8_t* data, size_t size, int timeout_ms) = 0;
  // Reads until `size` bytes arrived or timeout_ms passed in all; returns the count.
  virtual int ReadExact(uint8_t* data, size_t size, int timeout_ms) = 0;
  // Blocks until a byte can be read, `stop` is set (may be null), or the time passes.
  virtual WaitResult WaitReadable(int timeout_ms, const Event* stop) = 0;

  virtual int BytesWaitingIn() = 0;
  virtual int BytesPendingOut() = 0;
  virtual bool Purge(bool input, bool output) = 0;
  // Waits until every written byte has left the port.
  virtual bool Drain() = 0;
};

// The termios port.
PLAT_API std::unique_ptr<SerialPort> CreateSerialPort();

// --- Port names ---------------------------------------------------------
// A name "COMn" (any case, with or without "\\.\") resolves, in this order:
//  1. the environment variable FIRMLIFT_COM_MAP: "COM3=/dev/pts/4;COM7=/dev/ttyUSB0"
//  2. the user's map file $XDG_CONFIG_HOME/firmlift/comports.ini, section [Ports], keys COMn
//  3. the automatic map: /dev/ttySn is COM(n+1); /dev/ttyUSBn is COM(33+n);
//     /dev/ttyACMn is COM(49+n).
// A name that starts with "/" is taken as a device path as it stands.
struct ComPortEntry {
  int number = 0;           // n of "COMn"
  std::string name;         // "COMn"
  std::string device;       // device path
  std::string description;  // e.g. "USB serial adapter (/dev/ttyUSB0)", "mapped in FIRMLIFT_COM_MAP"
  PortDetails details;      // by-id name, USB vendor, product and serial number
};

// Port number of a Windows port name, or 0 when it is none.
PLAT_API int ComPortNumber(const std::string& name);
// Device path for a name; "" when the name maps to nothing.
PLAT_API std::string ResolveComPort(const std::string& name);
// Device path for port number n ("COMn"); "" when it maps to nothing.
PLAT_API std::string ComPortDevice(int number);
// All mapped ports whose device exists, by number, with their details.
PLAT_API std::vector<ComPortEntry> ListComPorts();

}  // namespace plat
