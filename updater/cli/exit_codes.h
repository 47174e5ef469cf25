#pragma once
// firmlift-cli's process exit codes. One device: its job's code. Several:
// 0 only when every device succeeded, else the largest of their codes.
namespace cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;           // bad command line
inline constexpr int kExitNotFound = 2;        // no device answered within the search time
inline constexpr int kExitStepFailed = 3;      // a step of the flash or read sequence failed
inline constexpr int kExitVerifyMismatch = 4;  // the flash read back differs from the image
inline constexpr int kExitSetup = 5;           // libraries, files or the private board copy unusable
inline constexpr int kExitWorkerLost = 6;      // a worker ended without reporting a result
inline constexpr int kExitBatteryLow = 7;      // --identify: the battery is too low for an update
inline constexpr int kExitAborted = 8;         // stopped by SIGINT, SIGTERM or SIGHUP
inline constexpr int kExitRecords = 9;         // a unit's record could not be written: no unit taken after it

// "Ok", "NotFound", ... as the summary and the JSON result name them.
const char* ExitName(int code);

}  // namespace cli
