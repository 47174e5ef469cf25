/*
 * Holds one dynamically loaded library at a time: Load sets the handle, BindExchange resolves the
 * exchange entry points through it, and Release drops both.
 */
#include "cmd/port/net_library.h"

namespace hlvcmd {

bool NetLibrary::Load(const std::string& full_path) {
  Release();
  handle_ = plat::LoadLibraryFile(full_path);
  return handle_ != nullptr;
}

void NetLibrary::Release() {
  if (handle_ != nullptr) plat::FreeLibraryFile(handle_);
  handle_ = nullptr;
  // These point into the library just freed; once null, they make BindExchange look them up again
  // after the next Load.
  send = nullptr;
  receive = nullptr;
  restart = nullptr;
  status = nullptr;
  count = nullptr;
}

void* NetLibrary::Export(const char* name) const {
  return handle_ == nullptr ? nullptr : plat::GetExport(handle_, name);
}

bool NetLibrary::BindExchange() {
  if (handle_ == nullptr) return false;
  // A repeated call returns here without new lookups. `count` is not tested, since an exchange can
  // run without it.
  if (send != nullptr && receive != nullptr && restart != nullptr && status != nullptr) return true;
  send = reinterpret_cast<NetSendDataFn>(Export("NetSendData"));
  receive = reinterpret_cast<NetRecDataFn>(Export("NetRecData"));
  restart = reinterpret_cast<NetRestartRxTimeOutFn>(Export("NetRestartRxTimeOut"));
  status = reinterpret_cast<NetGetRxStatusFn>(Export("NetGetRxStatus"));
  count = reinterpret_cast<NetGetRxCountFn>(Export("NetGetRxCount"));
  return send != nullptr && receive != nullptr && restart != nullptr && status != nullptr;
}

}  // namespace hlvcmd
