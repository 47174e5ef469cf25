#pragma once
// The library's process-wide state. The caller's thread drives the exports;
// HLVDm's worker writes only progress, last status and the active flag while
// it runs (atomics), and the image of a load. The caller polls the status
// before it touches the image again.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "dm/frame/worker.h"
#include "dm/geometry/geometry_state.h"
#include "dm/hex/image.h"
#include "iface/records.h"
#include "platform/handed_out_blocks.h"
#include "platform/library.h"

namespace dm {

struct State {
  std::atomic<plat::LibHandle> command_library{nullptr};
  std::string module_ini;
  bool logged_in = false;
  std::atomic<bool> routed{false};
  std::atomic<int32_t> progress{0};  // -1: ask the command library
  bool password_accepted = false;
  uint32_t protected_unlocked = 0;
  GeometryState geometry;
  Image image;
  std::unique_ptr<ReadBuffer> read_buffer;
  Worker worker;  // declared after what its thread uses, so it is stopped first
  plat::HandedOutBlocks registry;
};

State& GetState();

}  // namespace dm
