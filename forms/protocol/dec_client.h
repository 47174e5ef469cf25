#pragma once
// The device's normal-mode protocol: connection, the generic request shapes
// and every operation of the service window, on one serial port. No user
// interface here; the window calls these and shows the results.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forms/protocol/bytes.h"
#include "forms/protocol/commands.h"
#include "forms/protocol/debug_channel.h"
#include "forms/protocol/device_time.h"
#include "forms/protocol/frame.h"
#include "forms/protocol/records.h"
#include "forms/protocol/time_signal.h"
#include "forms/protocol/transport.h"
#include "platform/serial.h"

namespace forms {

// Connect results.
constexpr int kConnectOk = 0;
constexpr int kConnectPortFailed = -1;
constexpr int kConnectNoAnswer = -2;
constexpr int kConnectWrongAnswer = -3;
constexpr int kConnectNotAcknowledged = -4;
constexpr int kConnectInLoader = -5;  // the probe found the ROM loader; nothing else was sent

// The ROM loader's probe and its answer: the only byte a unit in its loader
// may be sent by anyone but the flash libraries and the device search.
constexpr uint8_t kLoaderProbe = 0x00;
constexpr uint8_t kLoaderAnswer = 0xD5;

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
  // Port names "Com1".."Com65535"; baud 9600, 38400 or 57600. With
  // `loader_probe_ms` > 0 the loader's probe goes first: a unit that answers
  // it waits in its ROM loader and gets no connect byte (kConnectInLoader);
  // otherwise the connect byte follows once that time has passed. With
  // `loader_probes` > 1 the probe is sent that often, each awaited in turn,
  // before the connect byte: a unit still restarting loses the first one.
  int Connect(const std::string& port_name, int baud, int loader_probe_ms = 0, int loader_probes = 1);
  // True when the connection is gone (or was not there).
  bool Disconnect();
  bool connected() const { return connected_; }
  bool port_open() const;
  uint8_t last_error() const { return transport_.last_error(); }
  std::string ErrorText() const { return transport_.ErrorText(); }
  void ClearSysInfo();
  const t_bytes& cached_system_info() const { return cached_sysinfo_; }

  bool SendCommand(Command command);
  bool GetCount8(Command command, uint8_t& n);
  bool GetCount16(Command command, uint16_t& n);
  bool SendCount(Command command, uint16_t n);
  bool GetDataSet(Command command, uint16_t number, t_bytes& record);
  bool Set_dec_unsigned_long_cmd(uint32_t value, Command command);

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
  bool GetTemplateCount(uint8_t& n) { return GetCount8(Command::kTemplateCount, n); }
  bool GetConfigurationCount(uint16_t& n) { return GetCount16(Command::kConfigCount, n); }
  bool GetFreeMeasurementCount(uint16_t& n) { return GetCount16(Command::kFreeMeasCount, n); }
  bool GetTemplate(uint16_t number, t_bytes& r) { return GetDataSet(Command::kGetTemplate, number, r); }
  bool GetConfiguration(uint16_t number, t_bytes& r) { return GetDataSet(Command::kGetConfig, number, r); }
  bool GetFreeMeasurement(uint16_t number, t_bytes& r) { return GetDataSet(Command::kGetFreeMeas, number, r); }
  bool SendTemplate(const t_bytes& record);
  bool SendConfiguration(int number, const t_bytes& record);
  bool AnnounceConfigurations(uint16_t count) { return SendCount(Command::kAnnounceConfigs, count); }
  bool CheckConfigurations();
  bool DeleteTemplates();
  bool ResetMemory();
  bool DeleteFreeMeasurement(uint16_t number);

  // --- Balancing, device log, units ---------------------------------------
  bool GetBalancingPointCount(uint16_t& n) { return GetCount16(Command::kBalPointCount, n); }
  bool GetBalancingPoint(uint16_t index, t_bytes& record);
  bool SendBalancingPoint(const t_bytes& record);
  bool AnnounceBalancingPoints(uint16_t count) { return SendCount(Command::kAnnounceBalPoints, count); }
  bool CheckBalancingPoints();
  bool GetBalancingStepCount(uint16_t point_number, uint8_t& n);
  bool GetBalancingStep(uint16_t point_number, uint8_t step, t_bytes& record);
  bool SendBalancingStep(const t_bytes& record);
  bool GetBalancingTemplateCount(uint8_t& n) { return GetCount8(Command::kBalTemplateCount, n); }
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
  bool Request(Command command, const t_bytes& data, bool ack = true);
  // Request, ACK, then the response frame of the same command.
  bool Query(Command command, const t_bytes& data, bool variable, uint16_t max_length, t_dec_protocol& response);
  bool ReceiveAck();
  // Sends the loader's probe; true when the loader answered it.
  bool ProbeFindsLoader(int probe_ms);

  std::unique_ptr<plat::SerialPort> port_;
  t_debug_channel debug_;
  t_dec_transport transport_;
  bool connected_ = false;
  t_bytes cached_sysinfo_ = t_bytes(kSystemInfoSize, 0);
};

}  // namespace forms
