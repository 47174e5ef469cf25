#pragma once
// The updater's texts: memo lines, log entries and messages of the wizard and
// the flash sequence. The wizard, the unattended run and the flash-job tool
// all take their words from here. Windows-1252, as the log file and the
// device's documentation spell them (0xE4 is a-umlaut).
#include <string>
#include <vector>

#include "updater/flash/flash_events.h"
#include "iface/return_codes.h"

namespace flashseq::texts {

// The export a step calls ("DmLogin", ...); "" for None.
const char* ExportName(FlashStep step);
// The memo lines of a step; `ids` is the flash library pair of the select step.
std::vector<std::string> StepMemo(FlashStep step, const std::string& ids = "");
// "Vor DmLogin", with the image path for the load step.
std::string BeforeCall(FlashStep step, const std::string& hex_path = "");
// "Nach DmLogin"; only the started operations log it.
std::string AfterCall(FlashStep step);
// Logged on each poll while a started operation runs.
std::string StillRunning(FlashStep step);
std::string ReturnCodeLine(ReturnCode code);
// The error box text of a failed step.
std::string StepFailure(FlashStep step, ReturnCode code);
// An image the check refused: the reason in plain words, that the device was
// not changed, and the code in brackets for support.
std::string ImageRefused(ReturnCode code, const std::string& reason);
std::string ReadOnlyModuleIni(const std::string& path);
// "0x001F 0xABCD"
std::string FlashLibIds(unsigned id1, unsigned id4);

// Wizard texts.
extern const char* const kIntroBold;
extern const char* const kBatteryFull;
extern const char* const kDisconnectBattery;
extern const char* const kConnectKervo;
extern const char* const kClickNext;
extern const char* const kSelectFirmware;
extern const char* const kProgrammingModeTitle;
std::vector<std::string> ProgrammingModeSteps();
extern const char* const kSearching;
extern const char* const kNowFlashing;
extern const char* const kNotFoundRetry;
extern const char* const kSuccess;
extern const char* const kFailedRunAgain;
extern const char* const kFoundLabel;

// Who the device is, read in normal mode before and after the update.
extern const char* const kIdentityReading;
// "Device: Kervo Sim, serial number 123456/D7, firmware 0.9.0, battery 87 %"
std::string IdentityBefore(const std::string& identity_line);
std::string IdentityAfter(const std::string& identity_line);
extern const char* const kIdentityNotRead;
std::string BatteryLow(int percent);
extern const char* const kWaitingForRestart;
extern const char* const kIdentityAfterNotRead;
// A stop signal to an unattended run: before the flash it ends as Cancel
// does; an update under way runs to its end first.
extern const char* const kStopBeforeFlash;
extern const char* const kStopAfterUpdate;
// The success box, naming the firmware the Kervo ran before ("" when it was
// not read) and the one it runs now ("" when it did not answer).
std::string SuccessWithVersion(const std::string& before, const std::string& version);
// "Firmware 0.9.0 -> 3.1.4" ("?" for a version not read).
std::string VersionChangeLine(const std::string& before, const std::string& after);
// The battery could not be read before a flash: the wizard asks to switch
// the Kervo on (Retry), and on Cancel whether it is charged (default No).
std::string BatteryUnreadQuestion(const std::string& reason);
extern const char* const kBatteryChargedQuestion;

}  // namespace flashseq::texts
