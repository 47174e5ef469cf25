#pragma once
// The command bytes of the normal-mode protocol: byte 0 of a request frame,
// and of the device's answer (an acknowledgement, a refusal or the data frame
// of the request).
#include <cstdint>

namespace forms {

enum class Command : uint8_t {
  kHello = 1,  // the single byte the device echoes before the connect request
  kAck = 6,
  kNak = 21,
  kSystemInfo = 100,
  kGetTime = 101,
  kSetTime = 102,
  kSetLanguage = 103,
  kGetLanguages = 104,
  kSetSerial = 105,
  kDisconnect = 106,
  kSetName = 107,
  kMemoryReset = 108,
  kLanguageCount = 109,
  kTemplateCount = 110,
  kGetTemplate = 111,
  kSendTemplate = 112,
  kDeleteTemplates = 113,
  kConfigCount = 120,
  kGetConfig = 121,
  kSendConfig = 122,
  kAnnounceConfigs = 125,
  kDeleteFreeMeas = 125,  // the same byte as kAnnounceConfigs
  kCheckConfigs = 126,
  kFreeMeasCount = 130,
  kGetFreeMeas = 131,
  kGetTimeSignal = 141,
  kTimeSignalList = 142,
  kSetDbId = 150,
  kGetDbId = 151,
  kSetBaud = 160,
  kBalPointCount = 170,
  kGetBalPoint = 171,
  kSendBalPoint = 172,
  kBalStepCount = 173,
  kGetBalStep = 174,
  kAnnounceBalPoints = 175,
  kCheckBalPoints = 176,
  kSendBalStep = 178,
  kBalTemplateCount = 180,
  kSendBalTemplate = 182,
  kDeleteBalTemplates = 183,
  kConnect = 201,
  kGetLogFile = 202,
  kClearLogFile = 203,
  kAnnounceUnits = 210,
  kSendUnit = 211,
  kGetUnits = 212,
};

constexpr uint8_t Byte(Command command) { return static_cast<uint8_t>(command); }

}  // namespace forms
