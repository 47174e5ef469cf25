/*
 * Maps the raw 32-bit result codes of the libraries to a dense enumeration and to printable names,
 * all as constexpr code over one constant table. A raw code is searched for in the table, and the
 * index of the matching row becomes the ReturnCode; a name is then read straight from the row at
 * that index. The constants, the enumerators and the rows therefore have to stay in the same
 * order. The last row stands for every raw value without a match, so a conversion gives a usable
 * result for any input.
 */
#pragma once
// The one status vocabulary of the flash chain. Libraries return raw 32-bit
// codes (namespace rc); the updater keeps ReturnCode values, whose members are
// the table's rows in order plus kUnknownErrorCode. ReturnCode is scoped so
// that a row index never passes for a raw code: only ReturnCodeFromRaw and
// ReturnCodeName cross between the two.
#include <cstdint>

namespace rc {
constexpr int32_t kSuccessful = 0x00;
constexpr int32_t kFailed = 0x01;
constexpr int32_t kCommBufferTooSmall = 0x02;
constexpr int32_t kMissingInformation = 0x03;
// Up to 0x03 a raw code and its row index are the same number; from here they part. This code is
// 0x10 but sits in row 4, while row 16 belongs to kNoAccess, so a plain cast between the two forms
// gives a wrong meaning.
constexpr int32_t kTimeOut = 0x10;
constexpr int32_t kSectorInvalid = 0x20;
constexpr int32_t kNotBlank = 0x21;
constexpr int32_t kBlank = 0x22;
// An ordinary code with a row of its own (index 8), distinct from kUnknownErrorCode, which marks a
// raw value the table lacks.
constexpr int32_t kUnknown = 0x23;
constexpr int32_t kAddressInvalid = 0x30;
constexpr int32_t kAddrNoAccess = 0x31;
constexpr int32_t kAddrProtected = 0x40;
constexpr int32_t kHardwareProtected = 0x41;
constexpr int32_t kSoftwareProtected = 0x42;
constexpr int32_t kBurnsuiteProtected = 0x43;
constexpr int32_t kPartialAccess = 0x44;
constexpr int32_t kNoAccess = 0x45;
constexpr int32_t kFullAccess = 0x46;
constexpr int32_t kLoadFileError = 0x50;
constexpr int32_t kLibNotFound = 0x80;
constexpr int32_t kNoLibSelected = 0x81;
constexpr int32_t kInvalidPassword = 0x90;
constexpr int32_t kToFewBytes = 0xA0;
constexpr int32_t kLoadBootFileError = 0xB0;
constexpr int32_t kBootLoaderNotActive = 0xB1;
constexpr int32_t kLoadFlashFileError = 0xB2;
constexpr int32_t kUnknownCommand = 0xB3;
constexpr int32_t kChecksumError = 0xB4;
constexpr int32_t kNoRamAtAddress = 0xB5;
constexpr int32_t kThreadRunning = 0xC0;
constexpr int32_t kFileNotFound = 0xE0;
constexpr int32_t kInvalidFileFormat = 0xE1;
constexpr int32_t kNoModuleSelected = 0xE2;
// The raw values have gaps: 0xE3 has no constant and no row, so it converts to kUnknownErrorCode.
constexpr int32_t kInvalidComPort = 0xE4;
constexpr int32_t kInitComPortError = 0xE8;
constexpr int32_t kCommandNotSupported = 0xED;
constexpr int32_t kUndefinedCommand = 0xEE;
constexpr int32_t kOldBurnsuiteVersionFound = 0xEF;
constexpr int32_t kNetworkSendFailed = 0xF0;
constexpr int32_t kNetworkReceiveFailed = 0xF1;
constexpr int32_t kNetworkDllNotFound = 0xF2;
constexpr int32_t kNetworkDllError = 0xF3;
constexpr int32_t kNetworkInitError = 0xF4;
constexpr int32_t kCommandDllNotFound = 0xFA;
constexpr int32_t kCommandDllError = 0xFB;
constexpr int32_t kDmDllNotFound = 0xFC;
constexpr int32_t kDmDllError = 0xFD;
}  // namespace rc

// The enumerators carry no explicit values, so each one's position is its row index. A new code
// needs its constant, an enumerator and a row, the last two at the same position and before
// kUnknownErrorCode.
enum class ReturnCode : int32_t {
  kSuccessful,
  kFailed,
  kCommBufferTooSmall,
  kMissingInformation,
  kTimeOut,
  kSectorInvalid,
  kNotBlank,
  kBlank,
  kUnknown,
  kAddressInvalid,
  kAddrNoAccess,
  kAddrProtected,
  kHardwareProtected,
  kSoftwareProtected,
  kBurnsuiteProtected,
  kPartialAccess,
  kNoAccess,
  kFullAccess,
  kLoadFileError,
  kLibNotFound,
  kNoLibSelected,
  kInvalidPassword,
  kToFewBytes,
  kLoadBootFileError,
  kBootLoaderNotActive,
  kLoadFlashFileError,
  kUnknownCommand,
  kChecksumError,
  kNoRamAtAddress,
  kThreadRunning,
  kFileNotFound,
  kInvalidFileFormat,
  kNoModuleSelected,
  kInvalidComPort,
  kInitComPortError,
  kCommandNotSupported,
  kUndefinedCommand,
  kOldBurnsuiteVersionFound,
  kNetworkSendFailed,
  kNetworkReceiveFailed,
  kNetworkDllNotFound,
  kNetworkDllError,
  kNetworkInitError,
  kCommandDllNotFound,
  kCommandDllError,
  kDmDllNotFound,
  kDmDllError,
  // Has to stay last: its value, 47, doubles as the number of rows that hold real codes.
  kUnknownErrorCode,
};

namespace returncodes_detail {
struct Row {
  int32_t raw;
  const char* name;
};
// Indexed by ReturnCode.
inline constexpr Row kRows[] = {
    {rc::kSuccessful, "kSuccessful"},
    {rc::kFailed, "kFailed"},
    {rc::kCommBufferTooSmall, "kCommBufferTooSmall"},
    {rc::kMissingInformation, "kMissingInformation"},
    {rc::kTimeOut, "kTimeOut"},
    {rc::kSectorInvalid, "kSectorInvalid"},
    {rc::kNotBlank, "kNotBlank"},
    {rc::kBlank, "kBlank"},
    {rc::kUnknown, "kUnknown"},
    {rc::kAddressInvalid, "kAddressInvalid"},
    {rc::kAddrNoAccess, "kAddrNoAccess"},
    {rc::kAddrProtected, "kAddrProtected"},
    {rc::kHardwareProtected, "kHardwareProtected"},
    {rc::kSoftwareProtected, "kSoftwareProtected"},
    {rc::kBurnsuiteProtected, "kBurnsuiteProtected"},
    {rc::kPartialAccess, "kPartialAccess"},
    {rc::kNoAccess, "kNoAccess"},
    {rc::kFullAccess, "kFullAccess"},
    {rc::kLoadFileError, "kLoadFileError"},
    {rc::kLibNotFound, "kLibNotFound"},
    {rc::kNoLibSelected, "kNoLibSelected"},
    {rc::kInvalidPassword, "kInvalidPassword"},
    {rc::kToFewBytes, "kToFewBytes"},
    {rc::kLoadBootFileError, "kLoadBootFileError"},
    {rc::kBootLoaderNotActive, "kBootLoaderNotActive"},
    {rc::kLoadFlashFileError, "kLoadFlashFileError"},
    {rc::kUnknownCommand, "kUnknownCommand"},
    {rc::kChecksumError, "kChecksumError"},
    {rc::kNoRamAtAddress, "kNoRamAtAddress"},
    {rc::kThreadRunning, "kThreadRunning"},
    {rc::kFileNotFound, "kFileNotFound"},
    {rc::kInvalidFileFormat, "kInvalidFileFormat"},
    {rc::kNoModuleSelected, "kNoModuleSelected"},
    {rc::kInvalidComPort, "kInvalidComPort"},
    {rc::kInitComPortError, "kInitComPortError"},
    {rc::kCommandNotSupported, "kCommandNotSupported"},
    {rc::kUndefinedCommand, "kUndefinedCommand"},
    {rc::kOldBurnsuiteVersionFound, "kOldBurnsuiteVersionFound"},
    {rc::kNetworkSendFailed, "kNetworkSendFailed"},
    {rc::kNetworkReceiveFailed, "kNetworkReceiveFailed"},
    {rc::kNetworkDllNotFound, "kNetworkDllNotFound"},
    {rc::kNetworkDllError, "kNetworkDllError"},
    {rc::kNetworkInitError, "kNetworkInitError"},
    {rc::kCommandDllNotFound, "kCommandDllNotFound"},
    {rc::kCommandDllError, "kCommandDllError"},
    {rc::kDmDllNotFound, "kDmDllNotFound"},
    {rc::kDmDllError, "kDmDllError"},
    {-1, "kUnknownErrorCode"},
};
// Leaves out the closing row, whose raw value -1 is a filler that the search does not compare.
inline constexpr int32_t kRowCount = static_cast<int32_t>(ReturnCode::kUnknownErrorCode);
// Catches a row or an enumerator added without its partner, but compares counts alone: two swapped
// rows still compile and would exchange their meanings.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kRowCount + 1);
}  // namespace returncodes_detail

// The row whose raw value equals the whole argument; kUnknownErrorCode otherwise
// (also above 255 and below 0, so 0x1C0 is not kThreadRunning).
constexpr ReturnCode ReturnCodeFromRaw(int32_t raw) {
  // The index found is itself the result: 0xB4 matches row 27, which is kChecksumError. If two
  // rows shared a raw value, the earlier one would win.
  for (int32_t i = 0; i < returncodes_detail::kRowCount; ++i)
    if (returncodes_detail::kRows[i].raw == raw) return static_cast<ReturnCode>(i);
  // A raw -1 also ends here, since the loop stops before the closing row.
  return ReturnCode::kUnknownErrorCode;
}

// The row's name; "ERROR" for a value outside the enumeration.
constexpr const char* ReturnCodeName(ReturnCode code) {
  const int32_t i = static_cast<int32_t>(code);
  // The upper bound is inclusive because the closing row has a name too: 47 gives
  // "kUnknownErrorCode", 48 gives "ERROR". A cast can put any 32-bit value into the enumeration,
  // so both ends are checked before the table is indexed.
  if (i < 0 || i > returncodes_detail::kRowCount) return "ERROR";
  return returncodes_detail::kRows[i].name;
}

// The name of a raw code, for logs of the libraries.
constexpr const char* RawCodeName(int32_t raw) { return ReturnCodeName(ReturnCodeFromRaw(raw)); }
