#pragma once
// Thread message queues: the stand-in for posting messages to a thread, with
// the quit message that stops the libraries' worker threads.
#include <cstdint>

#include "platform/export.h"

namespace plat {

using ThreadId = uint32_t;  // the kernel's thread id; never 0 for a live thread

constexpr uint32_t kQuitMessage = 0x0012;
constexpr uint32_t kUserMessage = 0x0400;

struct Message {
  uint32_t message = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
};

PLAT_API ThreadId CurrentThreadId();

// Gives the calling thread a queue (idempotent). The queue goes away with the
// thread, or with DestroyMessageQueue.
PLAT_API void CreateMessageQueue();
PLAT_API void DestroyMessageQueue();

// Posts to a thread's queue. A thread without a queue drops the message and
// the call returns false.
PLAT_API bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t wparam = 0, intptr_t lparam = 0);

// Takes the next message of the calling thread's queue, blocking until one
// arrives. Returns false when it took the quit message.
PLAT_API bool GetMessage(Message* out);
// Looks at the next message without blocking; `remove` takes it out.
// False when the queue is empty (or the thread has none).
PLAT_API bool PeekMessage(Message* out, bool remove);
// Blocks until the queue holds a message or the time limit passes (-1: no
// limit). True when a message is waiting.
PLAT_API bool WaitMessage(int timeout_ms);

}  // namespace plat
