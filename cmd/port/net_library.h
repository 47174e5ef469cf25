#pragma once
// The network library loaded at login, with the entry points the command
// exchange looks up on first use and keeps while the library stays loaded.
#include <string>

#include "iface/net_api.h"
#include "platform/library.h"

namespace hlvcmd {

class NetLibrary {
 public:
  NetLibrary() = default;
  NetLibrary(const NetLibrary&) = delete;
  NetLibrary& operator=(const NetLibrary&) = delete;

  // Loads a library by full path, replacing (and releasing) one loaded before.
  bool Load(const std::string& full_path);
  void Release();
  bool Loaded() const { return handle_ != nullptr; }
  void* Export(const char* name) const;

  // The four exchange entry points; false when one of them is missing.
  bool BindExchange();
  NetSendDataFn send = nullptr;
  NetRecDataFn receive = nullptr;
  NetRestartRxTimeOutFn restart = nullptr;
  NetGetRxStatusFn status = nullptr;
  // Optional: how many bytes a reply brought (null when the library lacks it).
  NetGetRxCountFn count = nullptr;

 private:
  plat::LibHandle handle_ = nullptr;
};

}  // namespace hlvcmd
