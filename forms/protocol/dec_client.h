#pragma once
// The device's normal-mode protocol: connection, the generic request shapes
// and every operation of the service window, on one serial port. No user
// interface here; the window calls these and shows the results.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "debug_channel.h"
#include "device_time.h"
#include "frame.h"
#include "records.h"
#include "time_signal.h"
#include "platform/serial.h"
#include "transport.h"

namespace forms {

// Connect results.
constexpr int kConnectOk = 0;
constexpr int kConnectPortFailed = -1;
constexpr int kConnectNoAnswer = -2;
constexpr int kConnectWrongAnswer = -3;
constexpr int kConnectNotAcknowledged = -4;

// Command codes.
namespace cmd {
constexpr uint8_t kSystemInfo = 100, kGetTime = 101, kSetTime = 102, kSetLanguage = 103, kGetLanguages = 104,
                  kSetSerial = 105, kDisconnect = 106, kSetName = 107, kMemoryReset = 108, kLanguageCount = 109;
constexpr uint8_t kTemplateCount = 110, kGetTemplate = 111, kSendTemplate = 112, kDeleteTemplates = 113;
constexpr uint8_t kConfigCount = 120, kGetConfig = 121, kSendConfig = 122, kAnnounceConfigs = 125,
                  kDeleteFreeMeas = 125, kCheckConfigs = 126;
constexpr uint8_t kFreeMeasCount = 130, kGetFreeMeas = 131;
constexpr uint8_t kGetTimeSignal = 141, kTimeSignalList = 142;
constexpr uint8_t kSetDbId = 150, kGetDbId = 151, kSetBaud = 160;
constexpr uint8_t kBalPointCount = 170, kGetBalPoint = 171, kSendBalPoint = 172, kBalStepCount = 173,
                  kGetBalStep = 174, kAnnounceBalPoints = 175, kCheckBalPoints = 176, kSendBalStep = 178,
                  kBalTemplateCount = 180, kSendBalTemplate = 182, kDeleteBalTemplates = 183;
constexpr uint8_t kConnect = 201, kGetLogFile = 202, kClearLogFile = 203;
constexpr uint8_t kAnnounceUnits = 210, kSendUnit = 211, kGetUnits = 212;
}  // namespace cmd

class t_dec_client {
 public:
  explicit t_dec_client(std::unique_ptr<plat::SerialPort> port, const t_transport_limits& limits = {});
  ~t_dec_client();
  t_dec_client(const t_dec_client&) = delete;
  t_dec_client& operator=(const t_dec_client&) = delete;

  t_debug_channel& debug() { return debug_; }
  t_dec_transport& transport() { return transport_; }
  void SetPump(std::function<void()> pump) { transport_.SetPump(std::move(pump)); }

  // --- Connection and transport ---------------------------------------
  // Port names "Com1".."Com65535"; baud 9600, 38400 or 57600.
  int Connect(const std::string& port_name, int baud);
  // True when the connection is gone (or was not there).
  bool Disconnect();
  bool connected() const { return connected_; }
  bool port_open() const;
  uint8_t last_error() const { return transport_.last_error(); }
  std::string ErrorText() const { return transport_.ErrorText(); }
  void ClearSysInfo();
  const t_bytes& cached_system_info() const { return cached_sysinfo_; }

  bool SendCommand(uint8_t command);
  bool GetCount8(uint8_t command, uint8_t& n);
  bool GetCount16(uint8_t command, uint16_t& n);
  bool SendCount(uint8_t command, uint16_t n);
  bool GetDataSet(uint8_t command, uint16_t number, t_bytes& record);
  bool Set_dec_unsigned_long_cmd(uint32_t value, uint8_t command);

  // --- Identity, system information, clock -----------------------------
  bool GetSystemInfo(t_bytes& block);
  // The empty value on failure.
  t_date_time GetTime();
  // Throws std::range_error for a date the device cannot hold.
  bool SetTime(const t_date_time& dt);
  bool GetLanguages(std::vector<std::string>& list);
  bool SetLanguage(uint8_t index);
  bool SetSerialNumber(uint32_t value);
  bool SetName(const std::string& text);
  bool GetDatabaseId(t_guid& id);
  bool SetDatabaseId(const t_guid& id);
  bool SetBaudRate(uint8_t code);

  // --- Stored data sets --------------------------------------------------
  bool GetTemplateCount(uint8_t& n) { return GetCount8(cmd::kTemplateCount, n); }
  bool GetConfigurationCount(uint16_t& n) { return GetCount16(cmd::kConfigCount, n); }
  bool GetFreeMeasurementCount(uint16_t& n) { return GetCount16(cmd::kFreeMeasCount, n); }
  bool GetTemplate(uint16_t number, t_bytes& r) { return GetDataSet(cmd::kGetTemplate, number, r); }
  bool GetConfiguration(uint16_t number, t_bytes& r) { return GetDataSet(cmd::kGetConfig, number, r); }
  bool GetFreeMeasurement(uint16_t number, t_bytes& r) { return GetDataSet(cmd::kGetFreeMeas, number, r); }
  bool SendTemplate(const t_bytes& record);
  bool SendConfiguration(int number, const t_bytes& record);
  bool AnnounceConfigurations(uint16_t count) { return SendCount(cmd::kAnnounceConfigs, count); }
  bool CheckConfigurations();
  bool DeleteTemplates();
  bool ResetMemory();
  bool DeleteFreeMeasurement(uint16_t number);

  // --- Balancing, device log, units ---------------------------------------
  bool GetBalancingPointCount(uint16_t& n) { return GetCount16(cmd::kBalPointCount, n); }
  bool GetBalancingPoint(uint16_t index, t_bytes& record);
  bool SendBalancingPoint(const t_bytes& record);
  bool AnnounceBalancingPoints(uint16_t count) { return SendCount(cmd::kAnnounceBalPoints, count); }
  bool CheckBalancingPoints();
  bool GetBalancingStepCount(uint16_t point_number, uint8_t& n);
  bool GetBalancingStep(uint16_t point_number, uint8_t step, t_bytes& record);
  bool SendBalancingStep(const t_bytes& record);
  bool GetBalancingTemplateCount(uint8_t& n) { return GetCount8(cmd::kBalTemplateCount, n); }
  bool GetBalancingTemplate(uint16_t index, t_bytes& record) { return GetBalancingPoint(index, record); }
  bool SendBalancingTemplate(const t_bytes& record);
  bool DeleteBalancingTemplates();
  bool GetLogFile(DeviceLogFile& log);
  bool ClearLogFile();
  bool SendUnits(const std::vector<DeviceUnit>& units);
  bool GetUnits(DeviceUnitTable& table);

  // --- Time signals --------------------------------------------------------
  bool GetTimeSignal(uint16_t number, TimeSignalRecord& record);
  // The count, or -1.
  int GetTimeSignalList(TimeSignalList& list);

 private:
  void Log(const std::string& text, DebugType type = DebugType::Info) { debug_.DebugMessage(text, type); }
  // Request, then its ACK unless `ack` is false.
  bool Request(uint8_t command, const t_bytes& data, bool ack = true);
  // Request, ACK, then the response frame of the same command.
  bool Query(uint8_t command, const t_bytes& data, bool variable, uint16_t max_length, t_dec_protocol& response);
  bool ReceiveAck();

  std::unique_ptr<plat::SerialPort> port_;
  t_debug_channel debug_;
  t_dec_transport transport_;
  bool connected_ = false;
  t_bytes cached_sysinfo_ = t_bytes(kSystemInfoSize, 0);
};

}  // namespace forms
