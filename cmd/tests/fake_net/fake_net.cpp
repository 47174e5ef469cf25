// A network library with scripted replies, for the command library's tests.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_net_control.h"
#include "platform/export.h"

namespace {

// Plays a network library from a script kept in one static Fake, which the exports share under its
// mutex. A test queues replies; a successful NetSendData makes the front one current, NetRecData
// registers the caller's buffer, and NetGetRxStatus steps through the reply's statuses and fills
// the buffer at a 0. A reply therefore has to be queued before the request it answers. The calls
// of the Net functions that send, receive and set up are logged, and failures can be scripted for
// them by call number.
struct Reply {
  std::vector<uint8_t> bytes;
  std::vector<int32_t> statuses;
  size_t next = 0;
  // Replies that arrive after this one without a request of their own; each
  // is handed out at the next registration after the one before was taken.
  std::deque<std::vector<uint8_t>> following;
  bool taken = false;
};

struct Fake {
  // Taken by the exported functions. Outcome and Log expect it to be held already and must not
  // lock it, as it is not recursive.
  std::mutex mutex;
  std::deque<Reply> queued;
  // Means something only while has_current is set; a reset clears the flag and leaves the old
  // reply in place.
  Reply current;
  bool has_current = false;
  // The caller's own memory, held from one NetRecData to the next or to a reset. It must live as
  // long as statuses are asked for.
  uint8_t* buffer = nullptr;
  int32_t buffer_size = 0;
  std::string log;
  // What FakeNet_Log hands out, so that later calls can append to log without moving the text
  // under the reader. It holds until the next FakeNet_Log.
  std::string log_copy;
  std::vector<std::vector<uint8_t>> sent;
  std::map<std::string, int32_t> calls;
  std::map<std::string, std::map<int32_t, int32_t>> failures;  // function -> nth -> result
  bool count_replies = false;
  // Length of the reply last copied; -1 from a registration until its reply arrives.
  int32_t last_count = -1;
};

Fake& F() {
  static Fake fake;
  return fake;
}

// Counts a call and answers a scripted failure for it, or `normal`.
int32_t Outcome(Fake& f, const std::string& function, int32_t normal) {
  // Counts before looking, so the first call is number 1, and a failed call counts too. With 250
  // scripted for call 2, call 1 gives `normal`, call 2 gives 250 and call 3 `normal` again. An
  // entry for the exact number goes before the entry 0 for all calls.
  int32_t n = ++f.calls[function];
  auto it = f.failures.find(function);
  if (it == f.failures.end()) return normal;
  if (auto hit = it->second.find(n); hit != it->second.end()) return hit->second;
  if (auto all = it->second.find(0); all != it->second.end()) return all->second;
  return normal;
}

void Log(Fake& f, const std::string& line) { f.log += line + "\n"; }

}  // namespace

FL_EXPORT void FakeNet_Reset() {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.queued.clear();
  f.has_current = false;
  // Without this a later status could write into a buffer of a test that has ended.
  f.buffer = nullptr;
  f.log.clear();
  f.sent.clear();
  f.calls.clear();
  f.failures.clear();
  f.count_replies = false;
  f.last_count = -1;
}

FL_EXPORT void FakeNet_CountReplies(int32_t on) {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.count_replies = on != 0;
}

FL_EXPORT int32_t NetGetRxCount() {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mutex);
  return f.count_replies ? f.last_count : -1;
}

FL_EXPORT void FakeNet_QueueReply(const uint8_t* bytes, int32_t length, const int32_t* statuses, int32_t count) {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mutex);
  Reply r;
  r.bytes.assign(bytes, bytes + length);
  r.statuses.assign(statuses, statuses + count);
  f.queued.push_back(std::move(r));
}

FL_EXPORT void FakeNet_QueueFollowing(const uint8_t* bytes, int32_t length) {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mutex);
  // Goes to the reply queued last and is dropped if the queue is empty, so it must be called after
  // FakeNet_QueueReply and before the send that takes that reply.
  if (!f.queued.empty()) f.queued.back().following.emplace_back(bytes, bytes + length);
}

FL_EXPORT void FakeNet_FailCall(const char* function, int32_t nth, int32_t result) {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.failures[function][nth] = result;
}

FL_EXPORT const char* FakeNet_Log() {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.log_copy = f.log;
  return f.log_copy.c_str();
}

FL_EXPORT int32_t FakeNet_SentCount() {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mutex);
  return static_cast<int32_t>(f.sent.size());
}

FL_EXPORT const uint8_t* FakeNet_Sent(int32_t index, int32_t* length) {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mutex);
  // Leaves *length untouched for an index out of range.
  if (index < 0 || static_cast<size_t>(index) >= f.sent.size()) return nullptr;
  *length = static_cast<int32_t>(f.sent[static_cast<size_t>(index)].size());
  // Stays valid until a reset: when `sent` grows, its vectors are moved and keep their storage.
  return f.sent[static_cast<size_t>(index)].data();
}

FL_EXPORT int32_t NetSelectParams(const char* /*module_ini*/, const char* section) {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mutex);
  Log(f, std::string("SelectParams ") + section);
  // Answers 1 unless a failure is scripted, where the other calls with scripted results answer 0.
  return Outcome(f, "NetSelectParams", 1);
}

FL_EXPORT int32_t NetInitialize(int32_t mode, void** /*info*/) {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mutex);
  Log(f, "Initialize " + std::to_string(mode));
  return Outcome(f, "NetInitialize", 0);
}

FL_EXPORT int32_t NetShutDown(int32_t mode) {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mutex);
  Log(f, "ShutDown " + std::to_string(mode));
  return Outcome(f, "NetShutDown", 0);
}

FL_EXPORT int32_t NetSendData(const uint8_t* message, int32_t length, int32_t type, int32_t /*unused*/) {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mutex);
  Log(f, "Send " + std::to_string(length) + (type == 2 ? "" : " type " + std::to_string(type)));
  int32_t result = Outcome(f, "NetSendData", 0);
  // A failed send is logged and counted, but not kept in `sent`, and it takes no reply from the
  // queue.
  if (result != 0) return result;
  f.sent.emplace_back(message, message + length);
  // With the queue empty no reply is current, and each status asked for is 249 until a later send
  // finds one.
  f.has_current = !f.queued.empty();
  if (f.has_current) {
    f.current = std::move(f.queued.front());
    f.queued.pop_front();
  }
  return 0;
}

FL_EXPORT int32_t NetRecData(uint8_t* buffer, int32_t size, int32_t type, int32_t limit_ms) {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mutex);
  // Unexpected arguments are written into the log, where they break a test's exact comparison.
  Log(f, "RecData " + std::to_string(limit_ms) + (size == 256 && type == 2 ? "" : " bad arguments"));
  f.buffer = buffer;
  f.buffer_size = size;
  f.last_count = -1;
  Reply& r = f.current;
  // Moves on only once the current reply was handed out; registering again after a 251 keeps the
  // same reply and its place in the statuses.
  if (f.has_current && r.taken && !r.following.empty()) {
    r.bytes = std::move(r.following.front());
    r.following.pop_front();
    r.statuses = {0};
    r.next = 0;
    r.taken = false;
  }
  return Outcome(f, "NetRecData", 0);
}

FL_EXPORT int32_t NetRestartRxTimeOut(int32_t limit_ms) {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mutex);
  Log(f, "Restart " + std::to_string(limit_ms));
  return limit_ms;
}

FL_EXPORT int32_t NetGetRxStatus() {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.mutex);
  if (!f.has_current) {
    Log(f, "Status 249");
    return 249;  // nothing scripted: the receive limit ran out
  }
  Reply& r = f.current;
  // The index is held at the last entry: {251, 0} gives 251, 0, 0 and so on. The empty case is
  // taken out first, as size() - 1 would wrap there.
  int32_t status = r.statuses.empty() ? 0 : r.statuses[std::min(r.next, r.statuses.size() - 1)];
  ++r.next;
  // Left out of the log, so that the number of polls, which depends on timing, does not change it.
  if (status == 253) return status;
  Log(f, "Status " + std::to_string(status));
  if (status == 0) r.taken = true;
  if (status == 0 && f.buffer != nullptr) {
    // Copies no more than the registered size, and it is this copied length that NetGetRxCount
    // reports.
    size_t n = std::min(r.bytes.size(), static_cast<size_t>(f.buffer_size));
    if (n > 0) std::memcpy(f.buffer, r.bytes.data(), n);
    f.last_count = static_cast<int32_t>(n);
  }
  return status;
}
