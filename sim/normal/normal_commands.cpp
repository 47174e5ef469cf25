// The device's answers to each service command: one handler per command code.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "sim/normal/normal_device.h"
#include "sim/normal/wire_bytes.h"

namespace sim_normal {

using namespace wire;
namespace {
// Exact record sizes in bytes: configurations and templates share kDataSet, balancing points and
// their templates share kBalPoint. A record of another length is not stored.
constexpr size_t kDataSet = 312, kBalPoint = 270, kBalStep = 172, kUnit = 30;
// Error codes the device sends.
constexpr uint8_t kErrNotAccepted = 5, kErrConfigCrc = 8, kErrUnknownCommand = 9, kErrUnknownLanguage = 10,
                  kErrTimeSignalMissing = 14, kErrFreeMeasMissing = 15, kErrConfigMissing = 17,
                  kErrBalStepMissing = 23, kErrConfigNotFound = 25, kErrOverflow = 3;

// The device's own list of the command codes it knows; the host's list is
// not used, so that the simulator checks it.
enum class Code : uint8_t {
  kSystemInfo = 100, kGetTime = 101, kSetTime = 102, kSetLanguage = 103, kGetLanguages = 104, kSetSerial = 105,
  kDisconnect = 106, kSetName = 107, kMemoryReset = 108, kLanguageCount = 109,
  kTemplateCount = 110, kGetTemplate = 111, kSendTemplate = 112, kDeleteTemplates = 113,
  kConfigCount = 120, kGetConfig = 121, kSendConfig = 122, kAnnounceConfigsOrDeleteFreeMeas = 125, kCheckConfigs = 126,
  kFreeMeasCount = 130, kGetFreeMeas = 131, kGetTimeSignal = 141, kTimeSignalList = 142,
  kSetDbId = 150, kGetDbId = 151, kSetBaud = 160,
  kBalPointCount = 170, kGetBalPointOrTemplate = 171, kSendBalPoint = 172, kBalStepCount = 173, kGetBalStep = 174,
  kAnnounceBalPoints = 175, kCheckBalPoints = 176, kSendBalStep = 178,
  kBalTemplateCount = 180, kSendBalTemplate = 182, kDeleteBalTemplates = 183,
  kConnect = 201, kGetLogFile = 202, kClearLogFile = 203, kAnnounceUnits = 210, kSendUnit = 211, kGetUnits = 212,
};

}  // namespace

// One request as a handler sees it.
struct ServiceCall {
  // The call holds references only and is valid just for the duration of one Serve; a handler must
  // copy what it wants to keep.
  NormalDevice& dev;
  uint8_t command;
  const Bytes& d;
  bool& reply;  // false: the request is not answered
  // Tests for the exact length, not a minimum. Handlers that index into d call it first, which
  // keeps d[0] and the like inside the data.
  bool need(size_t n) const { return d.size() == n; }
  // Shared by the commands that read one record by its zero-based 16-bit index. A wrong request
  // length gives kErrNotAccepted, an index past the end the caller's own code: with 3 records,
  // index 2 is served and index 3 gets the NAK.
  Bytes ReadIndex(const std::vector<Bytes>& list, uint8_t missing) const {
    if (!need(2)) return Nak(kErrNotAccepted);
    const uint16_t i = U16(d, 0);
    return i < list.size() ? AckThen(command, list[i]) : Nak(missing);
  }
  Bytes Count16(size_t n) const {
    Bytes b;
    Put16(b, static_cast<uint16_t>(n));
    return AckThen(command, b);
  }
};

// NormalDevice names this struct as its friend. The handlers are lambdas inside its Serve, which
// gives them the same access to the private state; moved out to free functions they would lose it.
struct ServiceCommands {
  using Handler = Bytes (*)(const ServiceCall&);
  struct Row {
    Code code;
    Handler handle;
  };
  static Bytes Serve(const ServiceCall& call);
};

// Finds the row of the command and runs its handler. The device's mutex is already held here,
// taken by Feed, so a handler must work on the fields directly: calling a public method such as
// SetClock would lock the same mutex twice.
Bytes ServiceCommands::Serve(const ServiceCall& call) {
  static const Row kTable[] = {
      {Code::kConnect, [](const ServiceCall& c) { ++c.dev.connects_; return Ack(); }},
      {Code::kDisconnect, [](const ServiceCall&) { return Ack(); }},
      {Code::kSystemInfo, [](const ServiceCall& c) {
         Bytes block = c.dev.sysinfo_;
         // The clock lives in clock_, so the copy gets the current value at offsets 7 to 10, low
         // byte first; whatever sysinfo_ itself holds there is not sent. 946684800 is 0x386D4380
         // and goes out as 80 43 6D 38.
         for (int i = 0; i < 4; ++i) block[7 + static_cast<size_t>(i)] = static_cast<uint8_t>(c.dev.clock_ >> (8 * i));
         return AckThen(c.command, block);
       }},
      {Code::kGetTime, [](const ServiceCall& c) {
         Bytes b;
         Put32(b, c.dev.clock_);
         return AckThen(c.command, b);
       }},
      {Code::kSetTime, [](const ServiceCall& c) {
         if (!c.need(4)) return Nak(kErrNotAccepted);
         const Bytes& d = c.d;
         // The new time arrives with its highest byte first, the reverse of the order in the
         // system info block: 38 6D 43 80 sets 946684800.
         c.dev.clock_ = static_cast<uint32_t>(d[0]) << 24 | static_cast<uint32_t>(d[1]) << 16 |
                        static_cast<uint32_t>(d[2]) << 8 | d[3];
         return Ack();
       }},
      {Code::kSetLanguage, [](const ServiceCall& c) {
         if (!c.need(1)) return Nak(kErrNotAccepted);
         // The language is an index into languages_, so with three names 0 to 2 are accepted and 3
         // is refused. The choice is kept only in the system info block, at offset 15.
         if (c.d[0] >= c.dev.languages_.size()) return Nak(kErrUnknownLanguage);
         c.dev.sysinfo_[15] = c.d[0];
         return Ack();
       }},
      {Code::kGetLanguages, [](const ServiceCall& c) {
         Bytes b;
         for (const auto& name : c.dev.languages_) {
           // Each name fills 22 bytes. Cutting at 21 leaves room for at least one closing zero:
           // "Deutsch" is 7 characters and 15 zeros, and three languages make 66 bytes.
           std::string n = name.substr(0, 21);
           b.insert(b.end(), n.begin(), n.end());
           b.resize(b.size() + (22 - n.size()), 0);
         }
         return AckThen(c.command, b);
       }},
      {Code::kSetSerial, [](const ServiceCall& c) {
         if (!c.need(4)) return Nak(kErrNotAccepted);
         std::copy(c.d.begin(), c.d.end(), c.dev.sysinfo_.begin());
         return Ack();
       }},
      {Code::kSetName, [](const ServiceCall& c) {
         if (!c.need(20)) return Nak(kErrNotAccepted);
         // The name field is 20 bytes from offset 18. The length check above keeps the copy from
         // running into the bytes behind it.
         std::copy(c.d.begin(), c.d.end(), c.dev.sysinfo_.begin() + 18);
         return Ack();
       }},
      {Code::kMemoryReset, [](const ServiceCall& c) {
         // Covers configurations, the unfinished upload and free measurements. Templates,
         // balancing data, time signals and the log stay.
         c.dev.configurations_.clear();
         c.dev.batch_.clear();
         c.dev.free_measurements_.clear();
         return Ack();
       }},
      {Code::kLanguageCount,
       [](const ServiceCall& c) { return AckThen(c.command, {static_cast<uint8_t>(c.dev.languages_.size())}); }},
      {Code::kTemplateCount,
       [](const ServiceCall& c) { return AckThen(c.command, {static_cast<uint8_t>(c.dev.templates_.size())}); }},
      {Code::kGetTemplate, [](const ServiceCall& c) { return c.ReadIndex(c.dev.templates_, kErrConfigMissing); }},
      {Code::kSendTemplate, [](const ServiceCall& c) {
         if (!c.need(kDataSet)) return Nak(kErrNotAccepted);
         c.dev.templates_.push_back(c.d);
         return Ack();
       }},
      {Code::kDeleteTemplates, [](const ServiceCall& c) {
         c.dev.templates_.clear();
         return Ack();
       }},
      {Code::kConfigCount, [](const ServiceCall& c) { return c.Count16(c.dev.configurations_.size()); }},
      {Code::kGetConfig, [](const ServiceCall& c) { return c.ReadIndex(c.dev.configurations_, kErrConfigNotFound); }},
      {Code::kSendConfig, [](const ServiceCall& c) {
         // Written configurations are not answered; the check (126) tells.
         c.reply = false;
         // A record of the wrong size is dropped without a word. The host learns of it from the
         // check command, where the batch is then shorter than announced.
         if (c.need(kDataSet)) c.dev.batch_.push_back(c.d);
         return Bytes{};
       }},
      {Code::kAnnounceConfigsOrDeleteFreeMeas, [](const ServiceCall& c) {
         // One code for two things: a count announcement, and the deletion of
         // the free measurement of that number when one exists.
         if (!c.need(2)) return Nak(kErrNotAccepted);
         const uint16_t n = U16(c.d, 0);
         c.dev.announced_configs_ = n;
         // Left-overs of an earlier upload would otherwise be counted against the new
         // announcement.
         c.dev.batch_.clear();
         auto& measurements = c.dev.free_measurements_;
         // The number is a zero-based index here: with 3 measurements stored, 1 deletes the
         // second, and 3 or more deletes none.
         if (n < measurements.size()) measurements.erase(measurements.begin() + n);
         return Ack();
       }},
      {Code::kCheckConfigs, [](const ServiceCall& c) {
         NormalDevice& dev = c.dev;
         // -1 means that nothing was announced yet. On a mismatch the batch is emptied but the
         // announced number stays, so after 1 record out of 2 the host can send both again and
         // check once more without a new announcement.
         if (dev.announced_configs_ < 0 || static_cast<size_t>(dev.announced_configs_) != dev.batch_.size()) {
           dev.batch_.clear();
           return Nak(kErrConfigCrc);
         }
         // Only a complete batch reaches configurations_, and it is added behind the ones already
         // stored, not in their place.
         dev.configurations_.insert(dev.configurations_.end(), dev.batch_.begin(), dev.batch_.end());
         dev.batch_.clear();
         dev.announced_configs_ = 0;  // asking again without new writes stays fine
         return Ack();
       }},
      {Code::kFreeMeasCount, [](const ServiceCall& c) { return c.Count16(c.dev.free_measurements_.size()); }},
      {Code::kGetFreeMeas,
       [](const ServiceCall& c) { return c.ReadIndex(c.dev.free_measurements_, kErrFreeMeasMissing); }},
      {Code::kGetTimeSignal, [](const ServiceCall& c) {
         if (!c.need(2)) return Nak(kErrNotAccepted);
         const uint16_t n = U16(c.d, 0);
         const auto& signals = c.dev.signals_;
         // Looks for the signal's own number, not its position, since the list can be in any order
         // of numbers.
         auto it = std::find_if(signals.begin(), signals.end(), [n](const TimeSignal& s) { return s.number == n; });
         if (it == signals.end()) return Nak(kErrTimeSignalMissing);
         Bytes b;
         Put32(b, it->number);
         Put32(b, it->time_stamp);
         b.push_back(it->channel);
         b.push_back(it->length_code);
         PutF(b, it->scaling);
         PutF(b, it->sampling_rate);
         PutF(b, it->speed);
         b.insert(b.end(), it->id.begin(), it->id.end());
         // At most 8192 samples, or 16384 bytes, are sent, well below what a 16-bit block length
         // can count. The cast in the loop keeps the bit pattern of negative samples.
         for (size_t i = 0; i < std::min<size_t>(it->samples.size(), 8192); ++i)
           Put16(b, static_cast<uint16_t>(it->samples[i]));
         return AckThen(c.command, b);
       }},
      {Code::kTimeSignalList, [](const ServiceCall& c) {
         const auto& signals = c.dev.signals_;
         Bytes b;
         // The count sent first is the limited one, so it matches the number of entries that
         // follow. Each entry is 9 bytes: the three built-in signals give 2 + 27 = 29.
         const size_t n = std::min<size_t>(signals.size(), 300);
         Put16(b, static_cast<uint16_t>(n));
         for (size_t i = 0; i < n; ++i) {
           Put32(b, signals[i].number);
           Put32(b, signals[i].time_stamp);
           b.push_back(signals[i].channel);
         }
         return AckThen(c.command, b);
       }},
      {Code::kSetDbId, [](const ServiceCall& c) {
         if (!c.need(16)) return Nak(kErrNotAccepted);
         std::copy(c.d.begin(), c.d.end(), c.dev.dbid_.begin());
         return Ack();
       }},
      {Code::kGetDbId, [](const ServiceCall& c) { return AckThen(c.command, Bytes(c.dev.dbid_.begin(), c.dev.dbid_.end())); }},
      {Code::kSetBaud, [](const ServiceCall& c) {
         // The length test stands first so that d[0] is not read from an empty request. The
         // accepted code, 1 or 2, is only noted in the system info block; this handler does not
         // touch the line.
         if (!c.need(1) || c.d[0] < 1 || c.d[0] > 2) return Nak(kErrNotAccepted);
         c.dev.sysinfo_[16] = c.d[0];
         return Ack();
       }},
      {Code::kBalPointCount, [](const ServiceCall& c) { return c.Count16(c.dev.bal_points_.size()); }},
      {Code::kGetBalPointOrTemplate, [](const ServiceCall& c) {
         // Measure points and balancing templates are read with the same code.
         if (!c.need(2)) return Nak(kErrNotAccepted);
         const uint16_t i = U16(c.d, 0);
         // Points go first: template i is returned only if there is no point i. With one point and
         // two templates, index 0 gives the point and index 1 the second template.
         if (i < c.dev.bal_points_.size()) return AckThen(c.command, c.dev.bal_points_[i]);
         if (i < c.dev.bal_templates_.size()) return AckThen(c.command, c.dev.bal_templates_[i]);
         return Nak(kErrConfigMissing);
       }},
      {Code::kSendBalPoint, [](const ServiceCall& c) {
         c.reply = false;
         // As with configurations there is no answer and a wrong size is dropped, but the point
         // goes straight into the live list instead of a batch.
         if (c.need(kBalPoint)) c.dev.bal_points_.push_back(c.d);
         return Bytes{};
       }},
      {Code::kBalStepCount, [](const ServiceCall& c) {
         if (!c.need(2)) return Nak(kErrNotAccepted);
         auto it = c.dev.bal_steps_.find(U16(c.d, 0));
         // A point number without steps is answered with a count of 0, not with a NAK.
         return AckThen(c.command, {static_cast<uint8_t>(it == c.dev.bal_steps_.end() ? 0 : it->second.size())});
       }},
      {Code::kGetBalStep, [](const ServiceCall& c) {
         if (!c.need(3)) return Nak(kErrNotAccepted);
         auto it = c.dev.bal_steps_.find(U16(c.d, 0));
         // The request is a 16-bit point number and one byte for the zero-based step. The end()
         // test has to come first, as the second test reads through the iterator.
         if (it == c.dev.bal_steps_.end() || c.d[2] >= it->second.size()) return Nak(kErrBalStepMissing);
         return AckThen(c.command, it->second[c.d[2]]);
       }},
      {Code::kAnnounceBalPoints, [](const ServiceCall& c) {
         if (!c.need(2)) return Nak(kErrNotAccepted);
         c.dev.announced_points_ = U16(c.d, 0);
         // The stored points and steps are gone from the announcement on, not only once the new
         // set is complete. They go together because steps are filed under the number of a point.
         c.dev.bal_points_.clear();
         c.dev.bal_steps_.clear();
         return Ack();
       }},
      {Code::kCheckBalPoints, [](const ServiceCall& c) {
         const NormalDevice& dev = c.dev;
         // Changes nothing, so it can be asked repeatedly; points that arrive late still count.
         return dev.announced_points_ >= 0 && static_cast<size_t>(dev.announced_points_) == dev.bal_points_.size()
                    ? Ack()
                    : Nak(kErrOverflow);
       }},
      {Code::kSendBalStep, [](const ServiceCall& c) {
         if (!c.need(kBalStep)) return Nak(kErrNotAccepted);
         if (c.dev.bal_points_.empty()) return Nak(kErrBalStepMissing);
         // A step belongs to the point received last, so the host has to send each point before
         // its steps. The key is the 32-bit number at offset 66 of that point, which is inside the
         // record because only points of full size are stored.
         c.dev.bal_steps_[I32(c.dev.bal_points_.back(), 66)].push_back(c.d);
         return Ack();
       }},
      {Code::kBalTemplateCount,
       [](const ServiceCall& c) { return AckThen(c.command, {static_cast<uint8_t>(c.dev.bal_templates_.size())}); }},
      {Code::kSendBalTemplate, [](const ServiceCall& c) {
         if (!c.need(kBalPoint)) return Nak(kErrNotAccepted);
         c.dev.bal_templates_.push_back(c.d);
         return Ack();
       }},
      {Code::kDeleteBalTemplates, [](const ServiceCall& c) {
         c.dev.bal_templates_.clear();
         return Ack();
       }},
      {Code::kGetLogFile, [](const ServiceCall& c) { return AckThen(c.command, c.dev.log_file_); }},
      {Code::kClearLogFile, [](const ServiceCall& c) {
         // The file starts with its number of entries, so a single zero byte is an empty log.
         c.dev.log_file_ = {0};
         return Ack();
       }},
      {Code::kAnnounceUnits, [](const ServiceCall& c) {
         if (!c.need(2)) return Nak(kErrNotAccepted);
         // The announced number is not kept; the command only empties the list for the units to
         // come.
         c.dev.units_.clear();
         return Ack();
       }},
      {Code::kSendUnit, [](const ServiceCall& c) {
         if (!c.need(kUnit)) return Nak(kErrNotAccepted);
         c.dev.units_.push_back(c.d);
         return Ack();
       }},
      {Code::kGetUnits, [](const ServiceCall& c) {
         Bytes b;
         // The count comes first and then the records of 30 bytes each, so two units give 62
         // bytes.
         Put16(b, static_cast<uint16_t>(c.dev.units_.size()));
         for (const auto& u : c.dev.units_) b.insert(b.end(), u.begin(), u.end());
         return AckThen(c.command, b);
       }},
  };
  // The first matching row wins, so a code must appear only once. A code in the enum without a row
  // would be answered like an unknown command.
  const auto row = std::find_if(std::begin(kTable), std::end(kTable),
                                [&call](const Row& r) { return static_cast<uint8_t>(r.code) == call.command; });
  return row != std::end(kTable) ? row->handle(call) : Nak(kErrUnknownCommand);
}

Bytes NormalDevice::Serve(uint8_t command, const Bytes& d, bool& reply) {
  return ServiceCommands::Serve(ServiceCall{*this, command, d, reply});
}

}  // namespace sim_normal
