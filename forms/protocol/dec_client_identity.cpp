// System information, clock, language, serial number, name, database id, baud rate.
#include <algorithm>

#include "forms/protocol/dec_client.h"
#include "forms/protocol/log_adapter.h"

namespace forms {

// On failure the caller's block is all zeros, but the cache keeps the last block read since
// ClearSysInfo. Only a successful read replaces both.
bool t_dec_client::GetSystemInfo(t_bytes& block) {
  logging::ProcScope proc;
  Log("--> Get SystemInfoBlock");
  block.assign(kSystemInfoSize, 0);
  t_dec_protocol r;
  bool ok = connected_ && Query(Command::kSystemInfo, {}, false, kSystemInfoSize, r);
  if (ok) {
    block = r.data;
    cached_sysinfo_ = r.data;
    Log("-- Got extendet system info block");
  } else {
    Log("-- NOT GOT EXTENDET SYSTEM INFO BLOCK", DebugType::Assertion);
  }
  return ok;
}

// The 4-byte answer is a device time stamp, converted by the same function that formats the stamps
// of data sets and log entries.
t_date_time t_dec_client::GetTime() {
  logging::ProcScope proc;
  t_dec_protocol r;
  if (connected_ && Query(Command::kGetTime, {}, false, 4, r)) {
    t_date_time dt = DateTimeFromDeviceTime(GetU32(r.data, 0));
    Log("-- Got timestamp ok " + FormatDateTime(dt));
    return dt;
  }
  Log("-- GOT TIMESTAMP NOT OK!", DebugType::Assertion);
  return {};
}

bool t_dec_client::SetTime(const t_date_time& dt) {
  logging::ProcScope proc;
  // Converted before anything is sent, so a date that makes this throw leaves the device
  // untouched. A result of 0x12345678 goes out as the bytes 12 34 56 78.
  uint32_t t = DeviceTimeFromDateTime(dt);
  // The one value of the protocol that travels most significant byte first.
  t_bytes data = {static_cast<uint8_t>(t >> 24), static_cast<uint8_t>(t >> 16), static_cast<uint8_t>(t >> 8),
                  static_cast<uint8_t>(t)};
  bool ok = connected_ && Request(Command::kSetTime, data);
  if (ok)
    Log("-- Set Timestamp OK.");
  else
    Log("-- SET TIMESTAMP NOT OK", DebugType::Assertion);
  return ok;
}

// Works in two steps: the count comes first because it sets the size limit for the second request.
// GetCount8 fails when not connected, so the later Query needs no check of its own. A count of 0
// is treated as failure.
bool t_dec_client::GetLanguages(std::vector<std::string>& list) {
  logging::ProcScope proc;
  list.clear();
  uint8_t count = 0;
  if (!GetCount8(Command::kLanguageCount, count) || count == 0) return false;
  t_dec_protocol r;
  bool ok = Query(Command::kGetLanguages, {}, true, static_cast<uint16_t>(count * kLanguageEntrySize), r);
  if (!ok) {
    Log("-- GET LANGUAGES FAILED.", DebugType::Assertion);
    return false;
  }
  // Only whole entries count; a short answer gives fewer languages.
  size_t n = std::min<size_t>(count, r.data.size() / kLanguageEntrySize);
  for (size_t i = 0; i < n; ++i) {
    std::string text = GetText(r.data, i * kLanguageEntrySize, kLanguageEntrySize);
    size_t b = text.find_first_not_of(' ');
    size_t e = text.find_last_not_of(' ');
    // Strips padding blanks on both sides: "  DE " has b = 2 and e = 3, giving "DE". An all-blank
    // entry is kept as an empty string so that later entries keep their positions.
    list.push_back(b == std::string::npos ? std::string() : text.substr(b, e - b + 1));
  }
  Log("-- Got " + std::to_string(n) + " languages.");
  return true;
}

bool t_dec_client::SetLanguage(uint8_t index) {
  logging::ProcScope proc;
  bool ok = connected_ && Request(Command::kSetLanguage, {index});
  if (ok)
    Log("-- Set Language OK.");
  else
    Log("-- SET LANGUAGE NOT OK", DebugType::Assertion);
  return ok;
}

bool t_dec_client::SetSerialNumber(uint32_t value) {
  logging::ProcScope proc;
  Log("--> Method SetSerialNumber");
  return Set_dec_unsigned_long_cmd(value, Command::kSetSerial);
}

// The field is always 20 bytes, filled with zeros. At most 19 bytes of text are copied, so the
// last byte stays zero: a name of 25 bytes loses its final 6.
bool t_dec_client::SetName(const std::string& text) {
  logging::ProcScope proc;
  t_bytes data(20, 0);
  std::string cut = text.substr(0, 19);
  PutBytes(data, 0, cut.data(), cut.size());
  bool ok = connected_ && Request(Command::kSetName, data);
  if (ok)
    Log("-- Send Serial Number OK ");
  else
    Log("-- SEND SERIAL NUMBER NOT OK", DebugType::Assertion);
  return ok;
}

// The id is zeroed first and stays so on failure. The copy of 16 bytes relies on the fixed length
// of 16 requested from Query.
bool t_dec_client::GetDatabaseId(t_guid& id) {
  logging::ProcScope proc;
  id.fill(0);
  t_dec_protocol r;
  bool ok = connected_ && Query(Command::kGetDbId, {}, false, 16, r);
  if (ok) {
    std::copy_n(r.data.begin(), 16, id.begin());
    Log("-- Got dbid ok " + GuidText(id.data()));
  } else {
    Log("-- GOT DBID NOT OK!", DebugType::Assertion);
  }
  return ok;
}

// Sends the 16 bytes in the order they are held, the same order in which GetDatabaseId stores
// them.
bool t_dec_client::SetDatabaseId(const t_guid& id) {
  logging::ProcScope proc;
  bool ok = connected_ && Request(Command::kSetDbId, t_bytes(id.begin(), id.end()));
  if (ok)
    Log("-- Set dbid OK.");
  else
    Log("-- SET DBID NOT OK", DebugType::Assertion);
  return ok;
}

// Sends a one-byte code, not the rate itself. The local port keeps the speed that Connect
// configured.
bool t_dec_client::SetBaudRate(uint8_t code) {
  logging::ProcScope proc;
  bool ok = connected_ && Request(Command::kSetBaud, {code});
  if (ok)
    Log("-- Set Bautrate OK");
  else
    Log("-- SET BAUTRATE NOT OK", DebugType::Assertion);
  return ok;
}

}  // namespace forms
