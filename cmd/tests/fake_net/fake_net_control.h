#pragma once
// Control exports of the scripted network library used by the command tests.
// Each NetSendData takes the next queued reply; NetGetRxStatus then answers the
// reply's statuses in order (the last one repeats) and copies the reply's
// bytes into the registered buffer when it answers 0.
#include <cstdint>

extern "C" {
using FakeNetResetFn = void (*)();
using FakeNetQueueReplyFn = void (*)(const uint8_t* bytes, int32_t length, const int32_t* statuses, int32_t count);
// A reply that follows the last queued one without a request: handed out
// (status 0) at the registration after the one before it was taken.
using FakeNetQueueFollowingFn = void (*)(const uint8_t* bytes, int32_t length);
// Makes call number `nth` (1-based, counted after the last reset) of a Net
// function return `result`; nth 0 makes every call return it.
using FakeNetFailCallFn = void (*)(const char* function, int32_t nth, int32_t result);
// Calls so far, one per line: "RecData 40000", "Send 7", "Restart 40000",
// "Status 0" (statuses other than 253), "SelectParams <section>", "Initialize 128", "ShutDown 255".
using FakeNetLogFn = const char* (*)();
using FakeNetSentCountFn = int32_t (*)();
// On: NetGetRxCount answers the length of the reply handed out last (off,
// after a reset: -1, a library that cannot tell).
using FakeNetCountRepliesFn = void (*)(int32_t on);
using FakeNetSentFn = const uint8_t* (*)(int32_t index, int32_t* length);
}
