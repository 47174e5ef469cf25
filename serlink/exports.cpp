// SERLNKX's C functions over one process-wide link. No exception leaves a
// function: each is guarded and answers its failure value.
#include <cstdio>
#include <string>

#include "iface/net_api.h"
#include "platform/export.h"
#include "platform/profile.h"
#include "serlink/config/dialogs.h"
#include "serlink/config/language.h"
#include "serlink/config/settings.h"
#include "serlink/link/link_procedure.h"
#include "serlink/net/net_driver.h"
#include "serlink/serlnk_api.h"

namespace {

// The system's simple beep.
void Beep() {
  // The bell character sounds on a terminal; the flush sends it at once even if stderr is
  // buffered.
  std::fputc('\a', stderr);
  std::fflush(stderr);
}

// The order of the members matters: link is built before net, which is handed it, and is destroyed
// after it.
struct Library {
  serlink::LinkProcedure link;
  serlink::NetDriver net{link, &Beep};
  serlink::config::SettingsState settings;
};

// Built at the first call, and by the language's rule for local statics only once even when
// threads race. The exports call it inside their guards, so an exception from construction is
// caught there too.
Library& Lib() {
  static Library lib;
  return lib;
}

// Building a std::string from a null pointer is undefined, so a null argument becomes an empty
// text here.
std::string Text(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

// --- Net exports -----------------------------------------------------------

FL_EXPORT int32_t NetSelectParams(const char* module_ini, const char* section) {
  return plat::ExportGuard<int32_t>(0, [&]() -> int32_t {
    Library& lib = Lib();
    const std::string ini = Text(module_ini), sec = Text(section);
    // The first call of this function or NetSelectProperty fixes the texts and lists for the life
    // of the process. Select still takes raw mode, send lock and beep from the ini and section
    // passed now.
    serlink::config::ReadOnce(lib.settings, ini, sec);
    const serlink::config::Selection sel = serlink::config::Select(lib.settings, ini, sec);
    serlink::NetSettings& net = lib.net.settings();
    // Without a match the port, device and rate of an earlier selection stay in force, while the
    // three settings below are replaced all the same. On a match the device is assigned even when
    // empty, so that a COM port clears a path chosen before.
    if (sel.matched) {
      net.port = sel.port;
      net.device = sel.device;
      net.baud = sel.baud;
    }
    net.raw_setting = sel.raw_setting;
    net.send_lock_ms = sel.send_lock_ms;
    net.beep = sel.beep;
    return sel.matched ? 1 : 0;
  });
}

FL_EXPORT int32_t NetSelectProperty(const char* module_ini, const char* section) {
  return plat::ExportGuard<int32_t>(0, [&]() -> int32_t {
    Library& lib = Lib();
    const std::string ini = Text(module_ini), sec = Text(section);
    const serlink::config::Language lang = serlink::config::DetermineLanguage(ini);
    // Must come before the dialog, which takes its lists and current texts from the state.
    serlink::config::ReadOnce(lib.settings, ini, sec);
    // On cancel neither the state nor the file changes.
    if (!serlink::config::RunSettingsDialog(lib.settings, lang)) return 0;
    // The dialog has already updated the state, so the next NetSelectParams uses the choice
    // without reading these two keys again; writing them keeps it for the next process.
    plat::WriteProfileString(ini, sec, "COM", lib.settings.com_text);
    plat::WriteProfileString(ini, sec, "Baud", lib.settings.baud_text);
    // Written only when the box was shown, so a RawMode set by hand survives otherwise.
    // NetSelectParams reads this key from the file, so the choice takes effect through this write.
    if (lib.settings.ext_configuration == 1) plat::WriteProfileString(ini, sec, "RawMode", lib.settings.raw_text);
    return 1;
  });
}

FL_EXPORT int32_t NetSelectNode(const char* module_ini, const char* /*unused*/) {
  // The answer is 1 even if the box cannot be shown.
  return plat::ExportGuard<int32_t>(1, [&]() -> int32_t {
    serlink::config::ShowNodeInfo(serlink::config::DetermineLanguage(Text(module_ini)));
    return 1;
  });
}

FL_EXPORT int32_t NetInitialize(int32_t mode, void** info) {
  return plat::ExportGuard<int32_t>(serlink::net_result::kFailed, [&]() -> int32_t {
    return Lib().net.Initialize(mode, info);
  });
}

FL_EXPORT int32_t NetShutDown(int32_t mode) {
  // An exception is answered with kBadMode here, not with the kFailed that NetInitialize uses.
  return plat::ExportGuard<int32_t>(serlink::net_result::kBadMode, [&]() -> int32_t {
    return Lib().net.ShutDown(mode);
  });
}

FL_EXPORT int32_t NetSendData(const uint8_t* message, int32_t length, int32_t type, int32_t /*unused*/) {
  return plat::ExportGuard<int32_t>(serlink::net_result::kFailed, [&]() -> int32_t {
    return Lib().net.SendData(message, length, type);
  });
}

FL_EXPORT int32_t NetRecData(uint8_t* buffer, int32_t size, int32_t type, int32_t limit_ms) {
  return plat::ExportGuard<int32_t>(serlink::net_result::kFailed, [&]() -> int32_t {
    return Lib().net.RecData(buffer, size, type, limit_ms);
  });
}

FL_EXPORT int32_t NetGetRxStatus() {
  return plat::ExportGuard<int32_t>(serlink::rx_status::kFailed, [&]() -> int32_t {
    return Lib().net.GetRxStatus();
  });
}

FL_EXPORT int32_t NetRestartRxTimeOut(int32_t limit_ms) {
  // On an exception the caller gets its own limit back.
  return plat::ExportGuard<int32_t>(limit_ms, [&]() -> int32_t {
    return Lib().net.RestartRxTimeOut(limit_ms);
  });
}

FL_EXPORT int32_t NetGetRxCount() {
  // -1 keeps a failure apart from a count of zero.
  return plat::ExportGuard<int32_t>(-1, [&]() -> int32_t { return Lib().net.RxCount(); });
}

// --- Link exports ----------------------------------------------------------

FL_EXPORT int32_t SERLNK_Initialize(const serlink::InitRecord* record) {
  return plat::ExportGuard<int32_t>(serlink::link_result::kSetupFailed, [&]() -> int32_t {
    // The record is dereferenced below, so null has to be caught first. Its fields are copied, and
    // the caller may drop it after the call. Bit 15 of the port is masked off: 0x8003 means COM3.
    if (record == nullptr) return serlink::link_result::kSetupFailed;
    return Lib().link.Initialize(serlink::SettingsFromRecord(*record));
  });
}

FL_EXPORT int32_t SERLNK_Shutdown() {
  // Shutdown also hands back the ECBs still queued by calling their completions with flags
  // unchanged, so the callers' records must live until it returns.
  return plat::ExportGuard<int32_t>(serlink::link_result::kOk, [&]() -> int32_t {
    return Lib().link.Shutdown();
  });
}

FL_EXPORT int32_t SERLNK_Send(serlink::Ecb* ecb) {
  return plat::ExportGuard<int32_t>(serlink::link_result::kFailed, [&]() -> int32_t {
    // Null is refused here, unlike in SERLNK_Receive, where it has a meaning.
    if (ecb == nullptr) return serlink::link_result::kFailed;
    return Lib().link.Send(ecb);
  });
}

FL_EXPORT int32_t SERLNK_Receive(serlink::Ecb* ecb) {
  // A null ecb is passed on deliberately: on an initialised link it empties the receive queue and
  // calls the completions. Otherwise the ECB is queued and stays the caller's property, so it must
  // remain valid until it is completed.
  return plat::ExportGuard<int32_t>(serlink::link_result::kNotInitialised, [&]() -> int32_t {
    return Lib().link.Receive(ecb);
  });
}

// The receive thread does the work; nothing is left for the caller.
FL_EXPORT void SERLNK_ProcessEvents() {}

FL_EXPORT serlink::Ecb* SERLNK_GetCurrentECB() {
  // The head of the receive queue, or null when it is empty. The receive thread may complete that
  // ECB right after the call returns.
  return plat::ExportGuard<serlink::Ecb*>(nullptr, [&]() -> serlink::Ecb* {
    return Lib().link.CurrentEcb();
  });
}

FL_EXPORT intptr_t SERLNK_PassCallBack(intptr_t window) {
  // The value is the address of a function, not a window handle, and is returned in every case.
  return plat::ExportGuard<intptr_t>(window, [&]() -> intptr_t {
    serlink::LinkProcedure::Notify notify;
    // Zero leaves notify empty, which switches the notification off.
    if (window != 0) {
      const auto fn = reinterpret_cast<SerlnkNotifyFn>(window);
      // Runs after the ECB's own completion, for receptions on the receive thread and with the
      // link's locks released, so the function may queue the next ECB through SERLNK_Receive.
      notify = [fn](serlink::Ecb* ecb) { fn(serlink::kReceivedMessage, 0, reinterpret_cast<intptr_t>(ecb)); };
    }
    // A delivery in progress may have copied the former function already and can still call it
    // once after this returns, so that function must stay loaded a little longer.
    Lib().link.SetNotify(std::move(notify));
    return window;
  });
}

// The exports have exactly the types their callers bind.
FL_EXPORT_TYPE(NetSelectParams, NetSelectParamsFn);
FL_EXPORT_TYPE(NetSelectProperty, NetSelectPropertyFn);
FL_EXPORT_TYPE(NetSelectNode, NetSelectNodeFn);
FL_EXPORT_TYPE(NetInitialize, NetInitializeFn);
FL_EXPORT_TYPE(NetShutDown, NetShutDownFn);
FL_EXPORT_TYPE(NetSendData, NetSendDataFn);
FL_EXPORT_TYPE(NetRecData, NetRecDataFn);
FL_EXPORT_TYPE(NetGetRxStatus, NetGetRxStatusFn);
FL_EXPORT_TYPE(NetRestartRxTimeOut, NetRestartRxTimeOutFn);
FL_EXPORT_TYPE(NetGetRxCount, NetGetRxCountFn);
FL_EXPORT_TYPE(SERLNK_Initialize, SERLNK_InitializeFn);
FL_EXPORT_TYPE(SERLNK_Send, SERLNK_SendFn);
FL_EXPORT_TYPE(SERLNK_GetCurrentECB, SERLNK_GetCurrentECBFn);
FL_EXPORT_TYPE(SERLNK_PassCallBack, SERLNK_PassCallBackFn);
