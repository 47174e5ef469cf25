#pragma once
// firmlift-cli's process exit codes. One device: its job's code. Several:
// 0 only when every device succeeded, else the gravest of their codes (see
// GraverExit).
#include <string>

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
inline constexpr int kExitNotConfirmed = 10;    // flashed, but the device was not seen running the image's version

// The one table of the codes: number, name (as the summary and the JSON
// result name them) and meaning (as the help text and the README say it).
struct ExitCodeRow {
  int code;
  const char* name;
  const char* meaning;
};
inline constexpr ExitCodeRow kExitCodes[] = {
    {kExitOk, "Ok", "every device succeeded"},
    {kExitUsage, "Usage", "bad command line"},
    {kExitNotFound, "NotFound", "no device answered within the search time"},
    {kExitStepFailed, "StepFailed", "a step of the flash or read sequence failed (the result names the step and its code)"},
    {kExitVerifyMismatch, "VerifyMismatch", "verify: the flash read back differs from the image"},
    {kExitSetup, "Setup",
     "refused before any device was touched: the image, the package, the libraries, the port (held by another "
     "program beyond the search time, one device named twice), the records or the private copy of the board files"},
    {kExitWorkerLost, "WorkerLost", "a worker ended without reporting a result"},
    {kExitBatteryLow, "BatteryLow", "--identify: the device's battery is below 25 %"},
    {kExitAborted, "Aborted", "stopped by SIGINT, SIGTERM or SIGHUP (each device's result says where)"},
    {kExitRecords, "RecordFailed", "a unit's record could not be written; no unit was taken after it"},
    {kExitNotConfirmed, "NotConfirmed",
     "--identify: flashed, but the device did not answer in normal mode with the image's version afterwards"},
};

// Of two codes, the one a run of several devices ends with: a unit without
// its record (RecordFailed) is the gravest outcome for a line, whatever else
// happened; among the others the larger code.
inline constexpr int GraverExit(int a, int b) {
  if (a == kExitRecords || b == kExitRecords) return kExitRecords;
  return a > b ? a : b;
}

// "Ok", "NotFound", ... ("Unknown" for a code not in the table).
const char* ExitName(int code);
// The meaning column ("" for a code not in the table).
const char* ExitMeaning(int code);
// The help text's list of the codes.
std::string ExitCodesHelp();

}  // namespace cli
