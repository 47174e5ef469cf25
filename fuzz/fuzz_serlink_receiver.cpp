// The 3964R receiver fed arbitrary characters, time-outs and queue changes:
// it must never write outside its ECBs' buffers (each buffer is allocated at
// exactly its length, so the sanitizer sees any overrun) nor report more
// bytes than a buffer holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "serlink/link/receiver.h"

namespace {

struct Sink : serlink::ReceiverOutput {
  void SendChar(uint8_t) override {}
  void Completed(serlink::Ecb* ecb) override { completed = ecb; }
  serlink::Ecb* completed = nullptr;
};

void Check(const serlink::Ecb& ecb) {
  if (ecb.count > ecb.length) std::abort();
}

}  // namespace

// Input: buffer size, attempts, then events. 0xFF escapes: 0xFF 0 time-out,
// 0xFF 1 register both ECBs again, 0xFF 2 empty the queue, 0xFF 3 a yield by
// the sender; 0xFF with anything else is the character 0xFF.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint16_t len_a = data[0];
  const uint16_t len_b = static_cast<uint16_t>(data[0] / 2 + 1);
  auto buf_a = std::make_unique<uint8_t[]>(len_a);
  auto buf_b = std::make_unique<uint8_t[]>(len_b);
  serlink::Ecb a{buf_a.get(), len_a}, b{buf_b.get(), len_b};

  serlink::Receiver rx;
  rx.Configure({static_cast<uint8_t>(1 + data[1] % 10), 200, 1000});
  rx.Append(&a);
  rx.Append(&b);
  Sink sink;
  for (size_t i = 2; i < size; ++i) {
    uint8_t c = data[i];
    if (c == 0xFF && i + 1 < size && data[i + 1] <= 3) {
      switch (data[++i]) {
        case 0: rx.OnTimeOut(sink); break;
        case 1: rx.Append(&a), rx.Append(&b); break;
        case 2: rx.TakeAll(); break;
        case 3: rx.RequestYield(), rx.SetBusy(); break;
      }
    } else {
      rx.OnChar(c, sink);
    }
    Check(a);
    Check(b);
    if (sink.completed != nullptr) {
      rx.Append(sink.completed);  // keep receiving
      sink.completed = nullptr;
    }
  }
  return 0;
}
