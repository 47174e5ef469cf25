// The device's answers to each service command.
#include <algorithm>
#include <cstring>

#include "normal_device.h"
#include "wire_bytes.h"

namespace sim_normal {

using namespace wire;
namespace {
constexpr size_t kDataSet = 312, kBalPoint = 270, kBalStep = 172, kUnit = 30;
// Error codes the device sends.
constexpr uint8_t kErrNotAccepted = 5, kErrConfigCrc = 8, kErrUnknownCommand = 9, kErrUnknownLanguage = 10,
                  kErrTimeSignalMissing = 14, kErrFreeMeasMissing = 15, kErrConfigMissing = 17,
                  kErrBalStepMissing = 23, kErrConfigNotFound = 25, kErrOverflow = 3;
}  // namespace

Bytes NormalDevice::Serve(uint8_t command, const Bytes& d, bool& reply) {
  auto need = [&](size_t n) { return d.size() == n; };
  auto read_index = [&](const std::vector<Bytes>& list, uint8_t missing) {
    if (!need(2)) return Nak(kErrNotAccepted);
    uint16_t i = U16(d, 0);
    return i < list.size() ? AckThen(command, list[i]) : Nak(missing);
  };
  switch (command) {
    case 201: ++connects_; return Ack();
    case 106: return Ack();
    case 100: {
      Bytes block = sysinfo_;
      for (int i = 0; i < 4; ++i) block[7 + static_cast<size_t>(i)] = static_cast<uint8_t>(clock_ >> (8 * i));
      return AckThen(command, block);
    }
    case 101: {
      Bytes b;
      Put32(b, clock_);
      return AckThen(command, b);
    }
    case 102:
      if (!need(4)) return Nak(kErrNotAccepted);
      clock_ = static_cast<uint32_t>(d[0]) << 24 | static_cast<uint32_t>(d[1]) << 16 |
               static_cast<uint32_t>(d[2]) << 8 | d[3];
      return Ack();
    case 103:
      if (!need(1)) return Nak(kErrNotAccepted);
      if (d[0] >= languages_.size()) return Nak(kErrUnknownLanguage);
      sysinfo_[15] = d[0];
      return Ack();
    case 104: {
      Bytes b;
      for (const auto& name : languages_) {
        std::string n = name.substr(0, 21);
        b.insert(b.end(), n.begin(), n.end());
        b.resize(b.size() + (22 - n.size()), 0);
      }
      return AckThen(command, b);
    }
    case 105:
      if (!need(4)) return Nak(kErrNotAccepted);
      std::copy(d.begin(), d.end(), sysinfo_.begin());
      return Ack();
    case 107:
      if (!need(20)) return Nak(kErrNotAccepted);
      std::copy(d.begin(), d.end(), sysinfo_.begin() + 18);
      return Ack();
    case 108:
      configurations_.clear();
      batch_.clear();
      free_measurements_.clear();
      return Ack();
    case 109: return AckThen(command, {static_cast<uint8_t>(languages_.size())});
    case 110: return AckThen(command, {static_cast<uint8_t>(templates_.size())});
    case 111: return read_index(templates_, kErrConfigMissing);
    case 112:
      if (!need(kDataSet)) return Nak(kErrNotAccepted);
      templates_.push_back(d);
      return Ack();
    case 113: templates_.clear(); return Ack();
    case 120: {
      Bytes b;
      Put16(b, static_cast<uint16_t>(configurations_.size()));
      return AckThen(command, b);
    }
    case 121: return read_index(configurations_, kErrConfigNotFound);
    case 122:
      // Written configurations are not answered; the check (126) tells.
      reply = false;
      if (need(kDataSet)) batch_.push_back(d);
      return {};
    case 125: {
      // One code for two things: a count announcement, and the deletion of
      // the free measurement of that number when one exists.
      if (!need(2)) return Nak(kErrNotAccepted);
      uint16_t n = U16(d, 0);
      announced_configs_ = n;
      batch_.clear();
      if (n < free_measurements_.size()) free_measurements_.erase(free_measurements_.begin() + n);
      return Ack();
    }
    case 126:
      if (announced_configs_ < 0 || static_cast<size_t>(announced_configs_) != batch_.size()) {
        batch_.clear();
        return Nak(kErrConfigCrc);
      }
      configurations_.insert(configurations_.end(), batch_.begin(), batch_.end());
      batch_.clear();
      announced_configs_ = 0;  // asking again without new writes stays fine
      return Ack();
    case 130: {
      Bytes b;
      Put16(b, static_cast<uint16_t>(free_measurements_.size()));
      return AckThen(command, b);
    }
    case 131: return read_index(free_measurements_, kErrFreeMeasMissing);
    case 141: {
      if (!need(2)) return Nak(kErrNotAccepted);
      uint16_t n = U16(d, 0);
      auto it = std::find_if(signals_.begin(), signals_.end(), [n](const TimeSignal& s) { return s.number == n; });
      if (it == signals_.end()) return Nak(kErrTimeSignalMissing);
      Bytes b;
      Put32(b, it->number);
      Put32(b, it->time_stamp);
      b.push_back(it->channel);
      b.push_back(it->length_code);
      PutF(b, it->scaling);
      PutF(b, it->sampling_rate);
      PutF(b, it->speed);
      b.insert(b.end(), it->id.begin(), it->id.end());
      for (size_t i = 0; i < std::min<size_t>(it->samples.size(), 8192); ++i)
        Put16(b, static_cast<uint16_t>(it->samples[i]));
      return AckThen(command, b);
    }
    case 142: {
      Bytes b;
      size_t n = std::min<size_t>(signals_.size(), 300);
      Put16(b, static_cast<uint16_t>(n));
      for (size_t i = 0; i < n; ++i) {
        Put32(b, signals_[i].number);
        Put32(b, signals_[i].time_stamp);
        b.push_back(signals_[i].channel);
      }
      return AckThen(command, b);
    }
    case 150:
      if (!need(16)) return Nak(kErrNotAccepted);
      std::copy(d.begin(), d.end(), dbid_.begin());
      return Ack();
    case 151: return AckThen(command, Bytes(dbid_.begin(), dbid_.end()));
    case 160:
      if (!need(1) || d[0] < 1 || d[0] > 2) return Nak(kErrNotAccepted);
      sysinfo_[16] = d[0];
      return Ack();
    case 170: {
      Bytes b;
      Put16(b, static_cast<uint16_t>(bal_points_.size()));
      return AckThen(command, b);
    }
    case 171: {
      // Measure points and balancing templates are read with the same code.
      if (!need(2)) return Nak(kErrNotAccepted);
      uint16_t i = U16(d, 0);
      if (i < bal_points_.size()) return AckThen(command, bal_points_[i]);
      if (i < bal_templates_.size()) return AckThen(command, bal_templates_[i]);
      return Nak(kErrConfigMissing);
    }
    case 172:
      reply = false;
      if (need(kBalPoint)) bal_points_.push_back(d);
      return {};
    case 173: {
      if (!need(2)) return Nak(kErrNotAccepted);
      auto it = bal_steps_.find(U16(d, 0));
      return AckThen(command, {static_cast<uint8_t>(it == bal_steps_.end() ? 0 : it->second.size())});
    }
    case 174: {
      if (!need(3)) return Nak(kErrNotAccepted);
      auto it = bal_steps_.find(U16(d, 0));
      if (it == bal_steps_.end() || d[2] >= it->second.size()) return Nak(kErrBalStepMissing);
      return AckThen(command, it->second[d[2]]);
    }
    case 175:
      if (!need(2)) return Nak(kErrNotAccepted);
      announced_points_ = U16(d, 0);
      bal_points_.clear();
      bal_steps_.clear();
      return Ack();
    case 176:
      return announced_points_ >= 0 && static_cast<size_t>(announced_points_) == bal_points_.size()
                 ? Ack()
                 : Nak(kErrOverflow);
    case 178:
      if (!need(kBalStep)) return Nak(kErrNotAccepted);
      if (bal_points_.empty()) return Nak(kErrBalStepMissing);
      bal_steps_[I32(bal_points_.back(), 66)].push_back(d);
      return Ack();
    case 180: return AckThen(command, {static_cast<uint8_t>(bal_templates_.size())});
    case 182:
      if (!need(kBalPoint)) return Nak(kErrNotAccepted);
      bal_templates_.push_back(d);
      return Ack();
    case 183: bal_templates_.clear(); return Ack();
    case 202: return AckThen(command, log_file_);
    case 203: log_file_ = {0}; return Ack();
    case 210:
      if (!need(2)) return Nak(kErrNotAccepted);
      units_.clear();
      return Ack();
    case 211:
      if (!need(kUnit)) return Nak(kErrNotAccepted);
      units_.push_back(d);
      return Ack();
    case 212: {
      Bytes b;
      Put16(b, static_cast<uint16_t>(units_.size()));
      for (const auto& u : units_) b.insert(b.end(), u.begin(), u.end());
      return AckThen(command, b);
    }
    default: return Nak(kErrUnknownCommand);
  }
}

}  // namespace sim_normal
