#pragma once
// The link procedure's own exports of SERLNKX (the Net exports are typed in
// iface/net_api.h). Records: link/ecb.h.
#include <cstdint>

#include "serlink/link/ecb.h"

extern "C" {
// The stand-in for the window that is told of completed receptions: called on
// the link's receive thread with message 0x8FF1, 0 and the ECB's address.
using SerlnkNotifyFn = void (*)(uint32_t message, uintptr_t wparam, intptr_t lparam);

using SERLNK_InitializeFn = int32_t (*)(const serlink::InitRecord* record);
using SERLNK_ShutdownFn = int32_t (*)();
using SERLNK_SendFn = int32_t (*)(serlink::Ecb* ecb);
using SERLNK_ReceiveFn = int32_t (*)(serlink::Ecb* ecb);
using SERLNK_ProcessEventsFn = void (*)();
using SERLNK_GetCurrentECBFn = serlink::Ecb* (*)();
// `window` is a SerlnkNotifyFn cast to an integer, 0 for none; returned as given.
using SERLNK_PassCallBackFn = intptr_t (*)(intptr_t window);
}
