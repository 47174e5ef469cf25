// Configurations, templates and free measurements.
#include "forms/protocol/dec_client.h"
#include "forms/protocol/log_adapter.h"

namespace forms {

// Waits for the device's ACK, so each template is confirmed on its own and needs no final check.
bool t_dec_client::SendTemplate(const t_bytes& record) {
  logging::ProcScope proc;
  bool ok = connected_ && Request(Command::kSendTemplate, record);
  if (ok)
    Log("-- Send Template OK: ");
  else
    Log("-- SEND TEMPLATE NOT OK", DebugType::Assertion);
  return ok;
}

// `number` appears only in the log lines and is not sent; the device sees just the record. True
// means the frame was sent, not accepted.
bool t_dec_client::SendConfiguration(int number, const t_bytes& record) {
  logging::ProcScope proc;
  // The device answers nothing here; only the final check tells.
  bool ok = connected_ && Request(Command::kSendConfig, record, false);
  if (ok)
    Log("-- Send Configuration OK: " + std::to_string(number));
  else
    Log("-- SEND CONFIGURATION NOT OK" + std::to_string(number), DebugType::Assertion);
  return ok;
}

// Call this after the last SendConfiguration; its ACK is what confirms them.
bool t_dec_client::CheckConfigurations() {
  logging::ProcScope proc;
  Log("Test send Configurations ok:");
  return SendCommand(Command::kCheckConfigs);
}

bool t_dec_client::DeleteTemplates() {
  logging::ProcScope proc;
  Log("Del Template:");
  return SendCommand(Command::kDeleteTemplates);
}

bool t_dec_client::ResetMemory() {
  logging::ProcScope proc;
  Log("Memory Reset:");
  return SendCommand(Command::kMemoryReset);
}

// Uses Request directly because SendCommand cannot carry data, and the device needs the number of
// the measurement to delete.
bool t_dec_client::DeleteFreeMeasurement(uint16_t number) {
  logging::ProcScope proc;
  bool ok = connected_ && Request(Command::kDeleteFreeMeas, U16Bytes(number));
  Log((ok ? "-- Delete free measurement OK " : "-- DELETE FREE MEASUREMENT NOT OK ") + std::to_string(number));
  return ok;
}

}  // namespace forms
