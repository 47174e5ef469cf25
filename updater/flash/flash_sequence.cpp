#include "updater/flash/flash_sequence.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "platform/profile.h"
#include "platform/state_layout.h"
#include "platform/ticks.h"

namespace flashseq {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Hex4(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

bool Writable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // A file without any write bit counts as read-only even for root.
  return (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

class Runner {
 public:
  Runner(const burnsuite::DmEntryPoints& dm, const FlashJob& job, FlashObserver& o) : dm_(dm), job_(job), o_(o) {}

  FlashOutcome Run() {
    if (!Login() || !FindAndSelect() || !EraseChip() || !LoadFile() || !ProgFlash() || !Exit()) return outcome_;
    outcome_.ok = true;
    return outcome_;
  }

 private:
  ReturnCode Status() { return ReturnCodeFromRaw(dm_.DmGetCurrentThreadStatus()); }
  void ShowProgress() { o_.Progress(dm_.DmGetProgress() & 0xFF); }

  void Begin(const std::string& memo, const char* export_name) {
    o_.MemoLine(memo);
    o_.ProcessMessages();
    o_.Log("", std::string("Vor ") + export_name);
  }

  bool Finish(FlashStep step, ReturnCode code, const std::string& hint = "Please run this program again!") {
    o_.Log("", std::string("  ReturnCode: ") + ReturnCodeName(code));
    if (code == ReturnCode::kSuccessful) return true;
    o_.ShowError(std::string(StepName(step)) + " failed: " + ReturnCodeName(code) + "\r\n" + hint);
    outcome_.failed_step = step;
    outcome_.code = code;
    return false;
  }

  // Polls a started operation of a loading or programming step; the window
  // keeps processing its messages meanwhile.
  ReturnCode PollResponsive(const std::string& running_text) {
    ReturnCode code = Status();
    while (code == ReturnCode::kThreadRunning) {
      ShowProgress();
      o_.ProcessMessages();
      o_.Log("", running_text);
      o_.Wait(job_.poll_ms);
      code = Status();
    }
    return code;
  }

  bool Login() {
    if (!Writable(job_.module_ini)) {
      o_.ShowError("File " + job_.module_ini + " is \"read only\". \n\rPlease change to write access to run Firmlift.exe correctly.");
      outcome_.failed_step = FlashStep::Login;
      outcome_.code = ReturnCode::kFailed;
      return false;
    }
    // A device path (/dev/serial/by-id/...) is a file name: its case counts.
    const std::string& port = job_.port_name;
    plat::WriteProfileString(job_.module_ini, "RS232", "COM", port.starts_with('/') ? port : Upper(port));
    Begin("Login... (1/6)", "DmLogin");
    LoginInfo login{};
    ThreadInfo thread{};
    ReturnCodeFromRaw(dm_.DmLogin(job_.module_ini.c_str(), &login, &thread));
    o_.Log("", "Nach DmLogin");
    // The window is not refreshed during the login.
    ReturnCode code = Status();
    while (code == ReturnCode::kThreadRunning) {
      ShowProgress();
      o_.Log("", "DmLogin-Thread l\xE4uft noch...");
      code = Status();
      o_.Wait(job_.poll_ms);
    }
    return Finish(FlashStep::Login, code);
  }

  bool FindAndSelect() {
    o_.Progress(0);
    Begin("Searching FlashLib... (2/6)", "DmFindFlashLib");
    FlashLibRequest request{};
    FlashLibInfo info{};
    if (!Finish(FlashStep::FindFlashLib, ReturnCodeFromRaw(dm_.DmFindFlashLib(&request, &info)))) return false;
    const std::string ids = "0x" + Hex4(info.id[0]) + " 0x" + Hex4(info.id[3]);
    o_.MemoLine("Selecting FlashLib... (3/6)  " + ids);
    o_.Log("FindFlashLib", ids);
    o_.ProcessMessages();
    o_.Log("", "Vor DmSelectFlashLib");
    FlashLibSelection selection{info.id[0], info.id[3]};
    return Finish(FlashStep::SelectFlashLib, ReturnCodeFromRaw(dm_.DmSelectFlashLib(&selection)));
  }

  bool EraseChip() {
    Begin("Erasing chip (4/6)", "DmEraseChip");
    EraseResult result{};
    return Finish(FlashStep::EraseChip, ReturnCodeFromRaw(dm_.DmEraseChip(&result)));
  }

  bool LoadFile() {
    o_.MemoLine("Loading hex-file... (5/6)");
    o_.ProcessMessages();
    o_.Log("", "Vor DmLoadFile (" + job_.hex_path + ")");
    ThreadInfo thread{};
    ReturnCodeFromRaw(dm_.DmLoadFile(job_.hex_path.c_str(), 0, &thread));
    o_.Log("", "Nach DmLoadFile");
    const ReturnCode code = PollResponsive("DmLoadFile-Thread l\xE4uft noch...");
    o_.Progress(0);
    return Finish(FlashStep::LoadFile, code);
  }

  bool ProgFlash() {
    Begin("Writing hex to Kervo (6/6)", "DmProgFlash");
    ThreadInfo thread{};
    ReturnCodeFromRaw(dm_.DmProgFlash(0, &thread));
    return Finish(FlashStep::ProgFlash, PollResponsive("DmProgFlash-Thread l\xE4uft noch..."));
  }

  bool Exit() {
    o_.MemoLine("");
    Begin("Sucessfully flashed!", "DmExitBurnsuite");
    ExitRequest request{1, 0};
    return Finish(FlashStep::Exit, ReturnCodeFromRaw(dm_.DmExitBurnsuite(&request)),
                  "Please disconnect the battery from the kervo for 1 second.");
  }

  const burnsuite::DmEntryPoints& dm_;
  const FlashJob& job_;
  FlashObserver& o_;
  FlashOutcome outcome_;
};

}  // namespace

void FlashObserver::Wait(uint32_t ms) { plat::Sleep(ms); }

const char* StepName(FlashStep step) {
  switch (step) {
    case FlashStep::Login: return "DmLogin";
    case FlashStep::FindFlashLib: return "DmFindFlashLib";
    case FlashStep::SelectFlashLib: return "DmSelectFlashLib";
    case FlashStep::EraseChip: return "DmEraseChip";
    case FlashStep::LoadFile: return "DmLoadFile";
    case FlashStep::ProgFlash: return "DmProgFlash";
    case FlashStep::Exit: return "DmExitBurnsuite";
    case FlashStep::None: break;
  }
  return "";
}

FlashOutcome RunFlashSequence(const burnsuite::DmEntryPoints& dm, const FlashJob& job, FlashObserver& observer) {
  return Runner(dm, job, observer).Run();
}

std::string ModuleIniPath(const std::string& program_dir) { return plat::WritableModuleIni(program_dir); }

}  // namespace flashseq
