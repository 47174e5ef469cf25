// SERLNKX's C functions over one process-wide link. No exception leaves a
// function: each catches everything and answers its failure value.
#include <cstdio>
#include <string>
#include <type_traits>

#include "config/dialogs.h"
#include "config/language.h"
#include "config/settings.h"
#include "iface/net_api.h"
#include "link/link_procedure.h"
#include "net/net_driver.h"
#include "platform/export.h"
#include "platform/profile.h"
#include "serlnk_api.h"

namespace {

// The system's simple beep.
void Beep() {
  std::fputc('\a', stderr);
  std::fflush(stderr);
}

struct Library {
  serlink::LinkProcedure link;
  serlink::NetDriver net{link, &Beep};
  serlink::config::SettingsState settings;
};

Library& Lib() {
  static Library lib;
  return lib;
}

std::string Text(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

// --- Net exports -----------------------------------------------------------

FL_EXPORT int32_t NetSelectParams(const char* module_ini, const char* section) try {
  Library& lib = Lib();
  const std::string ini = Text(module_ini), sec = Text(section);
  serlink::config::ReadOnce(lib.settings, ini, sec);
  const serlink::config::Selection sel = serlink::config::Select(lib.settings, ini, sec);
  serlink::NetSettings& net = lib.net.settings();
  if (sel.matched) {
    net.port = sel.port;
    net.device = sel.device;
    net.baud = sel.baud;
  }
  net.raw_setting = sel.raw_setting;
  net.send_lock_ms = sel.send_lock_ms;
  net.beep = sel.beep;
  return sel.matched ? 1 : 0;
} catch (...) {
  return 0;
}

FL_EXPORT int32_t NetSelectProperty(const char* module_ini, const char* section) try {
  Library& lib = Lib();
  const std::string ini = Text(module_ini), sec = Text(section);
  const serlink::config::Language lang = serlink::config::DetermineLanguage(ini);
  serlink::config::ReadOnce(lib.settings, ini, sec);
  if (!serlink::config::RunSettingsDialog(lib.settings, lang)) return 0;
  plat::WriteProfileString(ini, sec, "COM", lib.settings.com_text);
  plat::WriteProfileString(ini, sec, "Baud", lib.settings.baud_text);
  if (lib.settings.ext_configuration == 1) plat::WriteProfileString(ini, sec, "RawMode", lib.settings.raw_text);
  return 1;
} catch (...) {
  return 0;
}

FL_EXPORT int32_t NetSelectNode(const char* module_ini, const char* /*unused*/) try {
  serlink::config::ShowNodeInfo(serlink::config::DetermineLanguage(Text(module_ini)));
  return 1;
} catch (...) {
  return 1;
}

FL_EXPORT int32_t NetInitialize(int32_t mode, void** info) try {
  return Lib().net.Initialize(mode, info);
} catch (...) {
  return serlink::net_result::kFailed;
}

FL_EXPORT int32_t NetShutDown(int32_t mode) try {
  return Lib().net.ShutDown(mode);
} catch (...) {
  return serlink::net_result::kBadMode;
}

FL_EXPORT int32_t NetSendData(const uint8_t* message, int32_t length, int32_t type, int32_t /*unused*/) try {
  return Lib().net.SendData(message, length, type);
} catch (...) {
  return serlink::net_result::kFailed;
}

FL_EXPORT int32_t NetRecData(uint8_t* buffer, int32_t size, int32_t type, int32_t limit_ms) try {
  return Lib().net.RecData(buffer, size, type, limit_ms);
} catch (...) {
  return serlink::net_result::kFailed;
}

FL_EXPORT int32_t NetGetRxStatus() try {
  return Lib().net.GetRxStatus();
} catch (...) {
  return serlink::rx_status::kFailed;
}

FL_EXPORT int32_t NetRestartRxTimeOut(int32_t limit_ms) try {
  return Lib().net.RestartRxTimeOut(limit_ms);
} catch (...) {
  return limit_ms;
}

// --- Link exports ----------------------------------------------------------

FL_EXPORT int32_t SERLNK_Initialize(const serlink::InitRecord* record) try {
  if (record == nullptr) return serlink::link_result::kSetupFailed;
  return Lib().link.Initialize(serlink::SettingsFromRecord(*record));
} catch (...) {
  return serlink::link_result::kSetupFailed;
}

FL_EXPORT int32_t SERLNK_Shutdown() try {
  return Lib().link.Shutdown();
} catch (...) {
  return serlink::link_result::kOk;
}

FL_EXPORT int32_t SERLNK_Send(serlink::Ecb* ecb) try {
  if (ecb == nullptr) return serlink::link_result::kFailed;
  return Lib().link.Send(ecb);
} catch (...) {
  return serlink::link_result::kFailed;
}

FL_EXPORT int32_t SERLNK_Receive(serlink::Ecb* ecb) try {
  return Lib().link.Receive(ecb);
} catch (...) {
  return serlink::link_result::kNotInitialised;
}

// The receive thread does the work; nothing is left for the caller.
FL_EXPORT void SERLNK_ProcessEvents() {}

FL_EXPORT serlink::Ecb* SERLNK_GetCurrentECB() try {
  return Lib().link.CurrentEcb();
} catch (...) {
  return nullptr;
}

FL_EXPORT intptr_t SERLNK_PassCallBack(intptr_t window) try {
  serlink::LinkProcedure::Notify notify;
  if (window != 0) {
    const auto fn = reinterpret_cast<SerlnkNotifyFn>(window);
    notify = [fn](serlink::Ecb* ecb) { fn(serlink::kReceivedMessage, 0, reinterpret_cast<intptr_t>(ecb)); };
  }
  Lib().link.SetNotify(std::move(notify));
  return window;
} catch (...) {
  return window;
}

// The exports have exactly the types their callers bind.
static_assert(std::is_same_v<decltype(&NetSelectParams), NetSelectParamsFn>);
static_assert(std::is_same_v<decltype(&NetSelectProperty), NetSelectPropertyFn>);
static_assert(std::is_same_v<decltype(&NetSelectNode), NetSelectNodeFn>);
static_assert(std::is_same_v<decltype(&NetInitialize), NetInitializeFn>);
static_assert(std::is_same_v<decltype(&NetShutDown), NetShutDownFn>);
static_assert(std::is_same_v<decltype(&NetSendData), NetSendDataFn>);
static_assert(std::is_same_v<decltype(&NetRecData), NetRecDataFn>);
static_assert(std::is_same_v<decltype(&NetGetRxStatus), NetGetRxStatusFn>);
static_assert(std::is_same_v<decltype(&NetRestartRxTimeOut), NetRestartRxTimeOutFn>);
static_assert(std::is_same_v<decltype(&SERLNK_Initialize), SERLNK_InitializeFn>);
static_assert(std::is_same_v<decltype(&SERLNK_Send), SERLNK_SendFn>);
static_assert(std::is_same_v<decltype(&SERLNK_GetCurrentECB), SERLNK_GetCurrentECBFn>);
static_assert(std::is_same_v<decltype(&SERLNK_PassCallBack), SERLNK_PassCallBackFn>);
