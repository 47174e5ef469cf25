#pragma once
// Process-wide state of the command library: one target connection per
// process. Running flag, status and progress live in the worker; the flags
// here are atomics because a worker writes them; everything else belongs to
// the one operation that runs at a time.
#include <atomic>
#include <cstdint>
#include <string>

#include "cmd/frame/worker.h"
#include "cmd/port/net_library.h"
#include "platform/handed_out_blocks.h"

namespace hlvcmd {

constexpr size_t kExchangeSize = 256;

struct State {
  std::string module_ini;  // set by the login, cleared at exit
  NetLibrary net;
  uint8_t exchange[kExchangeSize] = {};
  // Bytes of the exchange buffer the last reply brought; readers read no further.
  size_t reply_length = 0;

  std::atomic<bool> password_accepted{false};
  std::atomic<bool> read_refused{false};
  std::atomic<uint32_t> protected_override{0};

  plat::HandedOutBlocks blocks;
  Worker worker;  // last member: joined first at unload
};

State& TheState();

}  // namespace hlvcmd
