// Time signals and their list.
#include "forms/protocol/dec_client.h"
#include "forms/protocol/log_adapter.h"

namespace forms {

// Does the two steps of Query by hand because it needs the received length: an answer no longer
// than the header carries no samples and counts as a failure, as does one that DecodeTimeSignal
// rejects.
bool t_dec_client::GetTimeSignal(uint16_t number, TimeSignalRecord& record) {
  logging::ProcScope proc;
  record = TimeSignalRecord{};
  bool ok = false;
  if (connected_ && Request(Command::kGetTimeSignal, U16Bytes(number))) {
    t_dec_protocol r;
    int result = transport_.ReceiveFrame(r, Byte(Command::kGetTimeSignal), true, kMaxTimeSignalSize);
    ok = result > static_cast<int>(kTimeSignalHeaderSize) && DecodeTimeSignal(r.data, record);
  }
  if (ok)
    Log("-- Got timesignal ok! Nr:" + std::to_string(number));
  else
    Log("-- GOT TIMESTAMP NOT OK! Nr:" + std::to_string(number), DebugType::Assertion);
  return ok;
}

// An empty list returns 0 and a failed request -1, so callers must test for a negative value, not
// for zero. The list is cleared in either case.
int t_dec_client::GetTimeSignalList(TimeSignalList& list) {
  logging::ProcScope proc;
  list = TimeSignalList{};
  t_dec_protocol r;
  if (connected_ && Query(Command::kTimeSignalList, {}, true, kMaxTimeSignalListSize, r)) {
    DecodeTimeSignalList(r.data, list);
    Log("-- Got Timesignel Count OK " + std::to_string(list.count));
    return list.count;
  }
  Log("-- GET TIMESIGNAL COUNT NOT OK", DebugType::Assertion);
  return -1;
}

}  // namespace forms
