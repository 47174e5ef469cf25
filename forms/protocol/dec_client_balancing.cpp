// Balancing data, the device log file and the unit table.
#include "forms/protocol/dec_client.h"
#include "forms/protocol/log_adapter.h"

namespace forms {

// GetBalancingTemplate in the header forwards here too, so a change to the command, the size or
// the log texts affects both. `record` is left alone on failure.
bool t_dec_client::GetBalancingPoint(uint16_t index, t_bytes& record) {
  logging::ProcScope proc;
  t_dec_protocol r;
  bool ok = connected_ && Query(Command::kGetBalPoint, U16Bytes(index), false, kBalancingPointSize, r);
  if (ok) {
    record = r.data;
    Log("-- Got balancing measure point " + std::to_string(index));
  } else {
    Log("-- NOT GOT BALANCING MEASURE POINT" + std::to_string(index), DebugType::Assertion);
  }
  return ok;
}

// True means only that the frame went out. Asking Request for an ACK here would make every send
// wait for a frame that does not come and then report failure.
bool t_dec_client::SendBalancingPoint(const t_bytes& record) {
  logging::ProcScope proc;
  // No ACK comes; the final check (176) confirms the run.
  bool ok = connected_ && Request(Command::kSendBalPoint, record, false);
  if (ok)
    Log("-- Send balancing measurepoint");
  else
    Log("-- NOT SEND BALANCING MEASUREPOINT", DebugType::Assertion);
  return ok;
}

// Belongs after the last SendBalancingPoint of a run: the ACK to this command is the only
// confirmation those sends get.
bool t_dec_client::CheckBalancingPoints() {
  logging::ProcScope proc;
  Log("Send balancing measurepoint ok?:");
  return SendCommand(Command::kCheckBalPoints);
}

// The count is 0 after a failure, so a caller looping over the steps then does nothing.
bool t_dec_client::GetBalancingStepCount(uint16_t point_number, uint8_t& n) {
  logging::ProcScope proc;
  n = 0;
  t_dec_protocol r;
  bool ok = connected_ && Query(Command::kBalStepCount, U16Bytes(point_number), false, 1, r);
  if (ok) {
    n = r.data[0];
    Log("-- Got balancing step numbers measurepoint number " + std::to_string(point_number));
  } else {
    Log("-- NOT GOT BALANCING STEP NUMBERS MEASUREPOINT NUMBER" + std::to_string(point_number),
        DebugType::Assertion);
  }
  return ok;
}

// The request data is the point number followed by one byte for the step; the device is asked for
// one step at a time.
bool t_dec_client::GetBalancingStep(uint16_t point_number, uint8_t step, t_bytes& record) {
  logging::ProcScope proc;
  t_bytes data = U16Bytes(point_number);
  data.push_back(step);
  t_dec_protocol r;
  bool ok = connected_ && Query(Command::kGetBalStep, data, false, kBalancingStepSize, r);
  if (ok) {
    record = r.data;
    Log("-- Got balancing step number " + std::to_string(step));
  } else {
    Log("-- NOT GOT BALANCING STEP NUMBER" + std::to_string(step), DebugType::Assertion);
  }
  return ok;
}

// In contrast to the points, each step is acknowledged, so the result here already tells whether
// the device took it.
bool t_dec_client::SendBalancingStep(const t_bytes& record) {
  logging::ProcScope proc;
  bool ok = connected_ && Request(Command::kSendBalStep, record);
  if (ok)
    Log("-- Send balancing step");
  else
    Log("-- NOT SEND BALANCING STEP", DebugType::Assertion);
  return ok;
}

// Waits for its ACK like a step, so no closing check is needed.
bool t_dec_client::SendBalancingTemplate(const t_bytes& record) {
  logging::ProcScope proc;
  bool ok = connected_ && Request(Command::kSendBalTemplate, record);
  if (ok)
    Log("-- Send balancing template OK");
  else
    Log("-- SEND BALANCING TEMPLATE NOT OK", DebugType::Assertion);
  return ok;
}

bool t_dec_client::DeleteBalancingTemplates() {
  logging::ProcScope proc;
  Log("Del Balancing Template:");
  return SendCommand(Command::kDeleteBalTemplates);
}

// The old content is dropped before the request, so a failure leaves an empty log. The answer's
// length varies with the entries, hence a variable frame with kMaxLogFileSize as its upper limit.
bool t_dec_client::GetLogFile(DeviceLogFile& log) {
  logging::ProcScope proc;
  log = DeviceLogFile{};
  t_dec_protocol r;
  bool ok = connected_ && Query(Command::kGetLogFile, {}, true, kMaxLogFileSize, r);
  if (ok) {
    log = DecodeLogFile(r.data);
    Log("-- Get Logfile OK " + std::to_string(log.count));
  } else {
    Log("-- GET LOGFILRE NOT OK", DebugType::Assertion);
  }
  return ok;
}

// The first log line names the action, since SendCommand logs only the command's number.
bool t_dec_client::ClearLogFile() {
  logging::ProcScope proc;
  Log("Clear SysLog:");
  return SendCommand(Command::kClearLogFile);
}

// Announces the count, then sends the units one by one, each with its own ACK. The count travels
// as 16 bits, so the list may hold at most 65535 units. An empty list announces 0 and succeeds.
bool t_dec_client::SendUnits(const std::vector<DeviceUnit>& units) {
  logging::ProcScope proc;
  if (!SendCount(Command::kAnnounceUnits, static_cast<uint16_t>(units.size()))) return false;
  for (const auto& u : units) {
    bool ok = connected_ && Request(Command::kSendUnit, EncodeUnit(u));
    if (!ok) {
      Log("-- SEND UNIT NOT OK: " + u.name, DebugType::Assertion);
      // Stops at the first failure. Units already acknowledged are not taken back, so the device
      // has then received fewer than were announced.
      return false;
    }
    Log("-- Send Unit OK: " + u.name);
  }
  return true;
}

// Follows the same pattern as GetLogFile: the table is emptied first and filled only from a
// complete answer.
bool t_dec_client::GetUnits(DeviceUnitTable& table) {
  logging::ProcScope proc;
  table = DeviceUnitTable{};
  t_dec_protocol r;
  bool ok = connected_ && Query(Command::kGetUnits, {}, true, kMaxUnitTableSize, r);
  if (ok) {
    table = DecodeUnitTable(r.data);
    Log("-- Get Units OK " + std::to_string(table.count));
  } else {
    Log("-- GET UNITS NOT OK", DebugType::Assertion);
  }
  return ok;
}

}  // namespace forms
