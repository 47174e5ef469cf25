/*
 * Turns flash steps, return codes and device readings into the words for memo lines, log entries
 * and message boxes. The log lines and the bracketed tail of a failure message both take a step's
 * name from ExportName, so the two can be matched. StepFailure joins a step phrase, a cause phrase
 * and a hint into one box text; SuccessWithVersion builds on kSuccess and VersionChangeLine.
 * Nothing here keeps state or displays anything: the callers choose the text, and the buttons and
 * limits it mentions are theirs to honour.
 */
#include "updater/flash/flash_texts.h"

#include <cstdio>

namespace flashseq::texts {

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// step. None breaks out to the empty string. The results are literals and stay valid for the whole
// run.
const char* ExportName(FlashStep step) {
  switch (step) {
    case FlashStep::CheckImage: return "CheckImage";
    case FlashStep::Login: return "DmLogin";
    case FlashStep::FindFlashLib: return "DmFindFlashLib";
    case FlashStep::SelectFlashLib: return "DmSelectFlashLib";
    case FlashStep::EraseChip: return "DmEraseChip";
    case FlashStep::LoadFile: return "DmLoadFile";
    case FlashStep::ProgFlash: return "DmProgFlash";
    case FlashStep::ReadBack: return "DmReadFlash";
    case FlashStep::Exit: return "DmExitBurnsuite";
    case FlashStep::None: break;
  }
  return "";
}

std::vector<std::string> StepMemo(FlashStep step, const std::string& ids) {
  switch (step) {
    case FlashStep::CheckImage: return {};  // the six numbered steps stay as they are
    case FlashStep::Login: return {"Login... (1/6)"};
    case FlashStep::FindFlashLib: return {"Searching FlashLib... (2/6)"};
    // The two spaces set the ids apart from the counter: with "0x001F 0xABCD" the line ends in
    // "(3/6)  0x001F 0xABCD". The other steps ignore `ids`.
    case FlashStep::SelectFlashLib: return {"Selecting FlashLib... (3/6)  " + ids};
    case FlashStep::EraseChip: return {"Erasing chip (4/6)"};
    case FlashStep::LoadFile: return {"Loading hex-file... (5/6)"};
    case FlashStep::ProgFlash: return {"Writing hex to Kervo (6/6)"};
    case FlashStep::ReadBack: return {"Reading flash back..."};
    // Two memo lines, the first one blank to set the closing message off from the numbered steps.
    case FlashStep::Exit: return {"", "Sucessfully flashed!"};
    case FlashStep::None: break;
  }
  return {};
}

std::string BeforeCall(FlashStep step, const std::string& hex_path) {
  std::string text = std::string("Vor ") + ExportName(step);
  // The two steps that open the image name it: LoadFile with "a.hex" gives "Vor DmLoadFile
  // (a.hex)". For the other steps the path is dropped, even when one is passed.
  if (step == FlashStep::LoadFile || step == FlashStep::CheckImage) text += " (" + hex_path + ")";
  return text;
}

std::string AfterCall(FlashStep step) { return std::string("Nach ") + ExportName(step); }

// The escape keeps the umlaut a single byte whatever the encoding of this source. A hex escape
// swallows every hex digit after it; it ends here because 'u' is not one. Before a letter from a
// to f or a digit the literal would have to be split.
std::string StillRunning(FlashStep step) { return std::string(ExportName(step)) + "-Thread l\xE4uft noch..."; }

std::string ReturnCodeLine(ReturnCode code) { return std::string("  ReturnCode: ") + ReturnCodeName(code); }

namespace {

// What the step was doing, for a person.
const char* StepInWords(FlashStep step) {
  // Each phrase must read well in front of " failed: ", which StepFailure appends.
  switch (step) {
    case FlashStep::CheckImage: return "Checking the firmware file";
    case FlashStep::Login: return "Connecting to the Kervo";
    case FlashStep::FindFlashLib: return "Identifying the Kervo's flash memory";
    case FlashStep::SelectFlashLib: return "Preparing the flash program";
    case FlashStep::EraseChip: return "Erasing the Kervo's flash memory";
    case FlashStep::LoadFile: return "Reading the firmware file";
    case FlashStep::ProgFlash: return "Writing the firmware into the Kervo";
    case FlashStep::ReadBack: return "Reading the flash memory back";
    case FlashStep::Exit: return "Restarting the Kervo";
    case FlashStep::None: break;
  }
  return "The update";
}

// The cause of a failure in plain words.
const char* CauseInWords(ReturnCode code) {
  // These phrases follow a colon and get their full stop from StepFailure, so they start in lower
  // case or with "the" and carry no end mark.
  switch (code) {
    case ReturnCode::kTimeOut: return "the Kervo did not answer in time";
    case ReturnCode::kNetworkSendFailed:
    case ReturnCode::kNetworkReceiveFailed:
      return "the connection to the Kervo was lost; check the cable and that the Kervo is still switched on";
    case ReturnCode::kBootLoaderNotActive: return "the Kervo is not in its programming mode";
    case ReturnCode::kInvalidComPort:
    case ReturnCode::kInitComPortError: return "the serial port could not be opened";
    case ReturnCode::kChecksumError: return "data arrived damaged";
    case ReturnCode::kLoadFileError: return "the firmware file cannot be read";
    case ReturnCode::kInvalidFileFormat: return "the firmware file is damaged";
    case ReturnCode::kAddressInvalid: return "the firmware holds data outside the Kervo's flash memory";
    case ReturnCode::kLibNotFound:
    case ReturnCode::kNoLibSelected: return "this program does not know the Kervo's flash memory";
    case ReturnCode::kNotBlank: return "the flash memory could not be erased";
    // Seven library codes share one answer, since reinstalling is the remedy for each; the exact
    // code still shows in the brackets of StepFailure.
    case ReturnCode::kNetworkDllNotFound:
    case ReturnCode::kNetworkDllError:
    case ReturnCode::kNetworkInitError:
    case ReturnCode::kCommandDllNotFound:
    case ReturnCode::kCommandDllError:
    case ReturnCode::kDmDllNotFound:
    case ReturnCode::kDmDllError: return "a part of this program is missing or damaged; install it again";
    // Takes every code not listed above, so a new return code gets this general wording until it
    // has a case of its own.
    default: return "the Kervo reported an error";
  }
}

}  // namespace

// Login with kTimeOut gives "Connecting to the Kervo failed: the Kervo did not answer in time.",
// then on a new line the hint and "[DmLogin: ...]" with the code's name.
std::string StepFailure(FlashStep step, ReturnCode code) {
  // After a failed exit the board may still run the flash program: only a
  // power cycle brings it back.
  const char* hint = step == FlashStep::Exit ? "Please disconnect the battery from the kervo for 1 second."
                                             : "Please run this program again!";
  return std::string(StepInWords(step)) + " failed: " + CauseInWords(code) + ".\r\n" + hint + " [" +
         ExportName(step) + ": " + ReturnCodeName(code) + "]";
}

// `reason` must be a complete sentence with its full stop, because the next one starts on a new
// line right after it.
std::string ImageRefused(ReturnCode code, const std::string& reason) {
  return reason + "\r\nThe Kervo was not changed; choose another firmware file. [CheckImage: " + ReturnCodeName(code) +
         "]";
}

std::string ReadOnlyModuleIni(const std::string& path) {
  return "File " + path + " is \"read only\". \n\rPlease change to write access to run Firmlift.exe correctly.";
}

std::string FlashLibIds(unsigned id1, unsigned id4) {
  char buf[32];
  // The masks keep the low 16 bits, so %04X never prints more than four digits: 0x1F becomes
  // 0x001F, 0x1ABCD becomes 0xABCD. The result is 13 characters, well within the buffer.
  std::snprintf(buf, sizeof buf, "0x%04X 0x%04X", id1 & 0xFFFFu, id4 & 0xFFFFu);
  return buf;
}

// A const at namespace scope is local to its file by default. The extern declarations in the
// header give these constants external linkage, so a text used elsewhere needs its declaration
// there.
const char* const kIntroBold = "This program will guide you through the process of flashing a new firmware into the Kervo.";
// The 25 % limit is also written out in BatteryLow and kBatteryChargedQuestion; change all of them
// together.
const char* const kBatteryFull = "First, assure that the battery is at least 25% full.";
const char* const kDisconnectBattery = "Now disconnect the battery from the Kervo for three seconds!";
const char* const kConnectKervo = "Then connect the Kervo to your PC";
const char* const kClickNext = "Now click the 'next >>' button.";
const char* const kSelectFirmware = "Select the firmware you want to flash into the Kervo.";
const char* const kProgrammingModeTitle = "How to turn the Kervo into the 'Programming Mode':";

// Six display lines for five steps: step 2 runs over two entries, the second indented by four
// spaces to line up with the text above it.
std::vector<std::string> ProgrammingModeSteps() {
  return {
      "1) Make sure the Kervo is switched off.",
      "2) Use a thin object (e.g. a paper clip) to insert into the tiny hole on the left side",
      "    of the Kervo until you hear a soft click and hold it. (Don't switch the Kervo on before this!)",
      "3) Now press the ON/OFF button, wait 3 seconds and then remove the paper clip (still hold the ON button).",
      "4) The flashing will start immediately once the Kervo is found.",
      "5) When the Flash-Window appears you can release the ON button.",
  };
}

const char* const kSearching = "Searching for the Kervo...";
const char* const kNowFlashing = "Now flashing the Kervo...";
const char* const kNotFoundRetry = "Kervo not found. Try again?\r\n(cancel quits the program)";
const char* const kSuccess = "Kervo sucessfully updated!";

const char* const kIdentityReading = "Reading the Kervo's identity...";
std::string IdentityBefore(const std::string& line) { return "Device: " + line; }
std::string IdentityAfter(const std::string& line) { return "After the update: " + line; }
const char* const kIdentityNotRead =
    "The Kervo did not answer in normal mode: it is switched off, or it has no working firmware "
    "(for example after an interrupted update).";
// Prints `percent` as given and does not compare it with the limit; the caller decides that the
// battery is too low. The box needs Retry and Cancel buttons to match the text.
std::string BatteryLow(int percent) {
  return "The Kervo's battery is at " + std::to_string(percent) +
         " %.\r\nCharge it to at least 25 % before the update: a Kervo whose battery dies while its flash is "
         "written is left without firmware.\r\nRetry reads the battery again, Cancel quits the program.";
}
const char* const kWaitingForRestart = "Waiting for the Kervo to restart...";
const char* const kStopBeforeFlash = "Stopped before the update: the Kervo was not changed.";
// The promise about the second signal has to match the signal handling of the unattended run.
const char* const kStopAfterUpdate =
    "Stop requested: the update runs to its end first, so that the Kervo is not left half written "
    "(a second signal ends the program at once).";
const char* const kIdentityAfterNotRead =
    "After the update: the Kervo did not answer after its restart; switch it on and check its firmware "
    "version in the service window.";
// An unread version shows as "?": an empty `before` with "3.1.4" gives "Firmware ? -> 3.1.4".
std::string VersionChangeLine(const std::string& before, const std::string& after) {
  return "Firmware " + (before.empty() ? std::string("?") : before) + " -> " + (after.empty() ? std::string("?") : after);
}
// `reason` opens the text, and the instructions follow on a new line.
std::string BatteryUnreadQuestion(const std::string& reason) {
  return reason +
         "\r\nSwitch the Kervo on (without the paper clip) and press Retry to read it again; Cancel if it cannot "
         "be switched on.";
}
const char* const kBatteryChargedQuestion =
    "Is the Kervo's battery charged to at least 25 %?\r\nYes goes on with the update. No ends it, and nothing is "
    "erased.";
std::string SuccessWithVersion(const std::string& before, const std::string& version) {
  // Both versions known: the change line comes first, then the version now running. kSuccess is a
  // plain pointer, so it is wrapped in std::string before anything can be appended.
  if (!before.empty() && !version.empty())
    return std::string(kSuccess) + "\r\n" + VersionChangeLine(before, version) + ": the Kervo now runs firmware " +
           version + ".";
  // No answer after the restart. A known `before` is left out here, since without the new version
  // there is no change to report.
  if (version.empty())
    return std::string(kSuccess) +
           "\r\nThe Kervo did not answer after its restart: switch it on and check its firmware version in the "
           "service window.";
  // Reached when just the new version is known, so nothing is said about the earlier one.
  return std::string(kSuccess) + "\r\nThe Kervo now runs firmware " + version + ".";
}
// Names neither step nor cause, unlike StepFailure.
const char* const kFailedRunAgain =
    "Something unexpected has happened. \r\nPlease run this program again.\r\nIf it fails several times, please "
    "contact our support.";
const char* const kFoundLabel = "OK...";

}  // namespace flashseq::texts
