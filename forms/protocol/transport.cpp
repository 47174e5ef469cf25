/*
 * Moves whole frames over a serial port. SendFrame drops stale bytes, writes the frame and waits
 * for the output to drain; ReceiveFrame reads header, data and check byte and returns the block
 * length or a negative result. The idle limit counts time without progress, so a slow but steady
 * transfer is not cut off. If a pump is set, waits are cut into slices with a pump call between
 * them, which means the pump runs while an exchange is half done. The methods share last_error_,
 * which ReceiveFrame clears at its start.
 */
#include "forms/protocol/transport.h"

#include <algorithm>
#include <cctype>

#include "forms/protocol/error_text.h"
#include "forms/protocol/log_adapter.h"
#include "platform/little_endian.h"
#include "platform/serial.h"
#include "platform/ticks.h"

namespace forms {

t_dec_transport::t_dec_transport(plat::SerialPort& port, t_debug_channel& debug, const t_transport_limits& limits)
    : port_(port), debug_(debug), limits_(limits) {}

std::string t_dec_transport::ErrorText() const { return ErrorTextOf(last_error_); }

bool t_dec_transport::WaitForInput(int timeout_ms) {
  uint32_t start = plat::GetTickCount();
  for (;;) {
    // Worked out anew from the start time, so time spent in the pump counts too. With 50 ms, 20 ms
    // slices and a pump that takes no time, the waits are 20, 20, 10 and a last poll of 0.
    int left = timeout_ms - static_cast<int>(plat::TicksSince(start));
    if (left < 0) left = 0;
    int slice = pump_ ? std::min(left, limits_.pump_slice_ms) : left;
    plat::WaitResult r = port_.WaitReadable(slice, nullptr);
    if (r == plat::WaitResult::Readable) return true;
    if (r == plat::WaitResult::Error || r == plat::WaitResult::Stopped) return false;
    if (left == 0) return false;
    if (pump_) pump_();
  }
}

void t_dec_transport::Pause(int ms) {
  uint32_t start = plat::GetTickCount();
  for (;;) {
    int left = ms - static_cast<int>(plat::TicksSince(start));
    if (left <= 0) return;
    plat::Sleep(static_cast<uint32_t>(pump_ ? std::min(left, limits_.pump_slice_ms) : left));
    if (pump_) pump_();
  }
}

bool t_dec_transport::SendFrame(const t_dec_protocol& frame) {
  logging::ProcScope proc;
  debug_.Communication("Flush out buffer");
  // Only bytes still waiting are dropped: on a pseudo-terminal a flush would
  // also take the peer's unread bytes of the previous frame.
  if (port_.BytesPendingOut() > 0) port_.Purge(false, true);
  // Stale bytes of an earlier exchange must never reach the next receive.
  port_.Purge(true, false);
  std::vector<uint8_t> bytes = FrameBytes(frame);
  debug_.Communication("Put command");
  debug_.Communication("Put block length");
  if (frame.block_length > 1) debug_.Communication("Put data");
  debug_.Communication("Put crc");
  // A short write returns false and leaves last_error_ as it was, whereas a drain that stalls sets
  // it to 1.
  if (port_.Write(bytes.data(), bytes.size()) != static_cast<int>(bytes.size())) return false;
  debug_.Communication("Start wait for out going data");
  bool ok = WaitSendComplete();
  debug_.Communication("Stop wait for out going data");
  return ok;
}

bool t_dec_transport::WaitSendComplete() {
  logging::ProcScope proc;
  int pending = port_.BytesPendingOut();
  if (pending < 0) return false;
  debug_.DebugMessage(std::to_string(pending) + " bytes pending");
  uint32_t idle_start = plat::GetTickCount();
  while (pending > 0 && plat::TicksSince(idle_start) < static_cast<uint32_t>(limits_.idle_ms)) {
    // No event tells when the driver's queue is empty; look again shortly.
    plat::Sleep(5);
    if (pump_) pump_();
    int now = port_.BytesPendingOut();
    // A negative count means the query itself failed, so waiting longer could not show progress.
    if (now < 0) return false;
    if (now < pending) {
      pending = now;
      debug_.DebugMessage(std::to_string(pending) + " bytes pending");
      idle_start = plat::GetTickCount();
    }
  }
  if (pending > 0) {
    last_error_ = 1;
    debug_.DebugMessage(std::to_string(pending) + " bytes pending");
  }
  return pending == 0;
}

void t_dec_transport::Progress(size_t got, size_t total) {
  debug_.DebugMessage(std::to_string(got) + " of " + std::to_string(total) + " received");
}

bool t_dec_transport::ReadBlock(uint8_t* buffer, size_t total) {
  logging::ProcScope proc;
  size_t got = 0;
  Progress(got, total);
  uint32_t idle_start = plat::GetTickCount();
  while (got < total) {
    // Once the time is up, bytes already there are still taken.
    int left = std::max(0, limits_.idle_ms - static_cast<int>(plat::TicksSince(idle_start)));
    if (!WaitForInput(left)) {
      // WaitForInput answers false both for a timeout and for a port failure; the clock tells them
      // apart, since a false before idle_ms has passed cannot be the timeout.
      if (plat::TicksSince(idle_start) < static_cast<uint32_t>(limits_.idle_ms)) {
        // The port itself failed (hang-up, device gone): no point waiting on.
        debug_.DebugMessage("Serial port read failed", DebugType::Assertion);
      }
      break;
    }
    // Asks only for what is still missing, so bytes of the next block stay in the port. A read of
    // 0 bytes is no error, but it does not restart the idle clock either.
    int n = port_.Read(buffer + got, total - got, 0);
    if (n < 0) {
      debug_.DebugMessage("Serial port read failed", DebugType::Assertion);
      break;
    }
    if (n > 0) {
      got += static_cast<size_t>(n);
      Progress(got, total);
      idle_start = plat::GetTickCount();
    }
  }
  if (got != total) {
    last_error_ = 1;
    Progress(got, total);
  }
  return got == total;
}

bool t_dec_transport::ReadHeader(t_dec_protocol& frame) {
  logging::ProcScope proc;
  uint8_t header[3] = {0, 0, 0};
  if (!ReadBlock(header, sizeof header)) return false;
  frame.command = header[0];
  frame.block_length = plat::Get16(header + 1);
  // The block length is one more than the number of data bytes, so an empty frame has 1. A 0 would
  // make the data length in ReceiveFrame -1.
  if (frame.block_length == 0) {
    debug_.DebugMessage("Invalid block length", DebugType::Assertion);
    return false;
  }
  debug_.DebugMessage("Header received - Cmd: " + std::to_string(frame.command) +
                      " data-length: " + std::to_string(frame.block_length));
  return true;
}

// A block length of 1 means no data, and then only the check byte is read, whatever length says.
// Otherwise length comes from the caller, which for a fixed-size answer is not the header's value.
bool t_dec_transport::ReadData(t_dec_protocol& frame, int length) {
  logging::ProcScope proc;
  if (frame.block_length > 1) {
    debug_.Communication("Get data length = " + std::to_string(length));
    if (length > 0) {
      // Sized in full before reading, so a block that breaks off leaves the received bytes
      // followed by zeros.
      frame.data.assign(static_cast<size_t>(length), 0);
      if (!ReadBlock(frame.data.data(), frame.data.size())) return false;
    }
  }
  debug_.Communication("Get crc ");
  if (!ReadBlock(&frame.check, 1)) return false;
  debug_.DebugMessage("Data received");
  return true;
}

int t_dec_transport::ReceiveFrame(t_dec_protocol& frame, uint8_t expected, bool variable, uint16_t max_length) {
  logging::ProcScope proc;
  last_error_ = 0;
  frame = t_dec_protocol{};
  debug_.DebugMessage("Read data header");
  int result;
  bool nak = false;
  if (!ReadHeader(frame)) {
    result = kRxNoHeader;
    debug_.DebugMessage("HEADER NO RECEIVED");
  } else {
    // From here on a positive result means no fault so far; the later tests run only while it is
    // positive, so the first fault decides the result. After an unexpected command other than kNak
    // the rest of the frame stays unread, and the next SendFrame purges it.
    result = frame.command == expected ? frame.block_length : kRxOtherCommand;
    nak = result < 0 && frame.command == kNak;
    int data_length;
    if (variable || nak) {
      data_length = frame.block_length - 1;
      if (!nak && result > 0 && data_length > max_length) result = kRxTooLong;
    } else {
      // For a fixed-size answer max_length is the exact number of bytes to read, not a limit.
      data_length = max_length;
    }
    debug_.DebugMessage("Read data");
    if (result > 0 || nak) {
      bool ok = ReadData(frame, data_length);
      if (!ok && result > 0) {
        result = kRxNoData;
        debug_.DebugMessage("DATA NOT RECEIVED");
      }
    }
    if (result > 0 && FrameCheck(frame) != frame.check) result = kRxBadCheck;
    // Catches a fixed-size answer whose header has block length 1: ReadData skips the data, so
    // frame.data is empty although data_length is not 0.
    if (result > 0 && data_length != 0 && frame.data.size() != static_cast<size_t>(data_length))
      result = kRxLengthDiffers;
  }
  if (result <= 0) {
    // Replaces the 1 that ReadBlock may have set. A NAK of block length 2 carries one data byte,
    // and that byte becomes the error code; the result itself stays kRxOtherCommand.
    if (nak && !frame.data.empty())
      last_error_ = frame.data[0];
    else
      last_error_ = FrameCheck(frame) == frame.check ? kErrSend : kErrCrc;
  }
  if (last_error_ != 0) {
    std::string text = ErrorText();
    // The lambda takes unsigned char because toupper is undefined for negative values, which a
    // plain char above 0x7F can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    debug_.DebugMessage(text);
  }
  return result;
}

}  // namespace forms
