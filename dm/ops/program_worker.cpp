// DmProgFlash: the worker that hands the image to CmmProgFlash.
#include <vector>

#include "dm/frame/api.h"
#include "dm/frame/command_library.h"
#include "dm/frame/state.h"
#include "dm/ops/program.h"
#include "iface/cmm_api.h"
#include "iface/return_codes.h"

namespace dm {
namespace {

// Connects the cutting code to the real command library, the worker's message queue and the shared
// progress value. copy_ is a member so its memory is reused from chunk to chunk.
class CommandTarget : public ProgramTarget {
 public:
  CommandTarget(CmmProgFlashFn prog, QueueCheck& queue, std::atomic<int32_t>& progress)
      : prog_(prog), queue_(queue), progress_(progress) {}

  int32_t Send(uint32_t address, const uint8_t* data, uint32_t length) override {
    // The command library may move the record's address while it works and
    // gets a copy of the bytes it may keep until it returns.
    copy_.assign(data, data + length);
    // The 16-bit length is wide enough: chunks hold at most 248 bytes and pages 128.
    ProgChunk chunk{address, static_cast<uint16_t>(length), copy_.data()};
    return prog_(&chunk);
  }
  bool TakeMessage() override { return queue_.TakeOne(); }
  void Progress(int32_t percent) override { progress_.store(percent, std::memory_order_relaxed); }

 private:
  CmmProgFlashFn prog_;
  QueueCheck& queue_;
  std::atomic<int32_t>& progress_;
  std::vector<uint8_t> copy_;
};

int32_t ProgramWorker(uint32_t offset, QueueCheck& queue) {
  State& s = GetState();
  auto prog = cmd::Find<CmmProgFlashFn>("CmmProgFlash");
  if (prog == nullptr) return rc::kCommandDllError;
  if (s.image.empty()) return rc::kFileNotFound;
  CommandTarget target(prog, queue, s.progress);
  if (s.image.flat_present) {
    // Loaded once, so the whole run is judged by the same set of areas.
    const ProtectionCheck check = ProtectionCheck::Load(s.module_ini, s.protected_unlocked, s.geometry);
    return ProgramFlat(s.image, offset, check, target);
  }
  const int32_t code = ProgramRecords(s.image, offset, target);
  if (code != rc::kSuccessful) return code;
  // The export is optional: a command library without it still counts as success. A stopped run
  // also arrives here, because ProgramRecords returns kSuccessful for it.
  if (auto status_byte = reinterpret_cast<CmmProgStatusByteFn>(cmd::FindOptional("CmmProgStatusByte")))
    status_byte();
  return rc::kSuccessful;
}

}  // namespace

// Returns kSuccessful even if the worker then finds no library or no image; those codes come from
// ProgramWorker. offset is captured by value because the worker can outlive this call.
int32_t ProgFlash(uint32_t offset, ThreadInfo* thread) {
  State& s = GetState();
  s.progress.store(0);
  s.routed.store(false);
  s.worker.Start([offset](QueueCheck& queue) { return ProgramWorker(offset, queue); }, thread);
  return rc::kSuccessful;
}

}  // namespace dm
