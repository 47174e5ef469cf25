/*
 * Turns a failed attempt to open a serial port into an OpenResult with a status and a message for
 * the user. OpenFailure handles a device that a system call failed on and chooses by errno, while
 * UnknownPortFailure handles a name that led to no device. Showing the message is a separate step,
 * ReportOpenFailure, which sends it to the syslog and to a message box.
 */
#include "platform/serial_errors.h"

#include <syslog.h>

#include <cerrno>
#include <cstring>

#include "platform/dialog.h"
#include "platform/port_holders.h"

namespace plat {

namespace {

// "/dev/ttyUSB0 (COM33)" when the caller used a COM name, else the path alone.
std::string Which(const std::string& name, const std::string& device) {
  const int number = ComPortNumber(name);
  if (number <= 0) return device;
  return device + " (COM" + std::to_string(number) + ")";
}

}  // namespace

// The error comes in as a value because cleanup such as close can overwrite errno before this
// runs.
OpenResult OpenFailure(int errno_value, const std::string& name, const std::string& device) {
  OpenResult r;
  r.device = device;
  const std::string which = Which(name, device);
  switch (errno_value) {
    case EACCES:
    case EPERM:
      r.status = OpenStatus::PermissionDenied;
      r.message = "No permission to open " + which +
                  ". Add your user to the 'dialout' group: sudo usermod -aG dialout $USER, "
                  "then log out and in again.";
      break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      r.status = OpenStatus::NotFound;
      r.message = "The serial port " + which + " does not exist. Check that the device is connected.";
      break;
    case EBUSY:
    // flock with LOCK_NB reports EWOULDBLOCK when another opener holds the lock, so a lock
    // conflict reads the same as a busy device.
    case EWOULDBLOCK:
    {
      r.status = OpenStatus::Busy;
      r.message = "The serial port " + which + " is in use by another program.";
      // The search uses the device path, not the COM name. If it yields no text, the message ends
      // at "in use by another program".
      const std::string holders = DescribeHolders(FindPortHolders(device));
      if (!holders.empty()) r.message += " It is held by " + holders + ".";
      break;
    }
    default:
      r.status = OpenStatus::Failed;
      r.message = "Cannot open the serial port " + which + ": " + std::strerror(errno_value) + ".";
      break;
  }
  return r;
}

OpenResult UnknownPortFailure(const std::string& name) {
  OpenResult r;
  r.status = OpenStatus::UnknownPort;
  const int number = ComPortNumber(name);
  // "LPT1" has no COM number and stops here; "COM257" has one but no automatic device, so it gets
  // the advice on mapping.
  if (number <= 0) {
    r.message = "\"" + name + "\" is not a serial port name. Use COM1, COM2, ... or a device path such as /dev/ttyUSB0.";
    return r;
  }
  const std::string com = "COM" + std::to_string(number);
  r.message = com + " is not mapped to a serial device. Map it in the environment variable FIRMLIFT_COM_MAP (" +
              com + "=/dev/ttyUSB0) or in the file $XDG_CONFIG_HOME/firmlift/comports.ini (~/.config/firmlift/" +
              "comports.ini), section [Ports], line " + com + "=/dev/ttyUSB0.";
  return r;
}

void ReportOpenFailure(const OpenResult& result) {
  if (result.ok() || result.message.empty()) return;
  ::syslog(LOG_WARNING, "%s", result.message.c_str());
  MessageBox(result.message, "Serial port", Buttons::Ok, Icon::Error);
}

}  // namespace plat
