/*
 * Runs sequences of requests through a t_dec_client, one item at a time and in index order. The
 * test configuration run ignores single send results and relies on the closing check, while the
 * balancing runs stop at the first request that fails. The reading runs ask for a count first,
 * treat zero like a failure and drop the records they fetch, so their result tells only whether
 * everything was answered.
 */
#include "forms/protocol/service_runs.h"

#include <stdexcept>

#include "forms/protocol/generators.h"
#include "forms/protocol/unit_lookup.h"

namespace forms {

ConfigRun SendTestConfigurations(t_dec_client& client, int n) {
  if (!client.AnnounceConfigurations(static_cast<uint16_t>(n))) return ConfigRun::AnnounceFailed;
  // Zeroed once and reused for all n records, so a byte the fill leaves alone keeps its value from
  // the round before.
  t_bytes record(kDataSetSize, 0);
  for (int i = 1; i <= n; ++i) {
    FillTestConfiguration(record, i);
    client.SendConfiguration(i, record);  // a lost one shows in the check
  }
  return client.CheckConfigurations() ? ConfigRun::Ok : ConfigRun::CheckFailed;
}

void SendTestTemplates(t_dec_client& client, int n, const t_date_time& now) {
  t_bytes record(kDataSetSize, 0);
  for (int i = 1; i <= n; ++i) {
    FillTestTemplate(record, i, n, now);
    client.SendTemplate(record);
  }
}

// Without a usable index from the unit converter the result is kNoUnitNumber, so the balancing
// runs still go ahead.
uint16_t FrequencyUnitNumber() { return BaseUnitIndex("fr_hertz").value_or(kNoUnitNumber); }

void SendBalancingConfig(t_dec_client& client, int points, int steps, bool step_wise,
                         const std::function<bool(const std::string&)>& ask) {
  bool ok = client.AnnounceBalancingPoints(static_cast<uint16_t>(points));
  // In step-wise mode this question is put even after a failed announcement, since ok is looked at
  // only afterwards; a no and a failure both end the run before any point is sent.
  if (step_wise && !ask("Countinue with balancing data")) return;
  if (!ok) return;
  uint16_t unit = FrequencyUnitNumber();
  auto& debug = client.debug();
  for (int i = 0; i < points; ++i) {
    if (!client.SendBalancingPoint(BuildBalancingPoint(i, unit, NewGuid()))) {
      debug.DebugMessage("-- NOT ABLE TO SEND BALANCING MEASUREPOINT" + std::to_string(i + 1) + " OF" +
                         std::to_string(points));
      return;
    }
    debug.DebugMessage("-- Send balancing measurepoint" + std::to_string(i + 1) + " of " + std::to_string(points));
    if (step_wise && !ask("Countinue with balancing step")) return;
    // The step calls are not given the point's number, so sending the steps straight after their
    // point is all that ties them together here.
    for (int j = 0; j < steps; ++j) {
      if (!client.SendBalancingStep(BuildBalancingStep(j))) {
        debug.DebugMessage("-- NOT ABLE TO SEND BALANCING STEP" + std::to_string(j + 1) + " OF" +
                           std::to_string(steps));
        return;
      }
      debug.DebugMessage("-- Send balancing step" + std::to_string(j + 1) + " of " + std::to_string(steps));
    }
  }
  if (step_wise && !ask("Check measure point balancing OK")) return;
  client.CheckBalancingPoints();
}

bool GetBalancingConfig(t_dec_client& client) {
  uint16_t count = 0;
  if (!client.GetBalancingPointCount(count) || count == 0) return false;
  for (uint16_t i = 0; i < count; ++i) {
    t_bytes point;
    if (!client.GetBalancingPoint(i, point)) return false;
    // The steps are requested by the number stored at offset 66 of the point record, not by the
    // loop index. The field is a signed 32-bit value but the requests take 16 bits, so the range
    // test must come before the casts, which would turn 65536 into 0.
    int32_t number = GetI32(point, 66);
    if (number < 0 || number > 0xFFFF) throw std::range_error("Measure point number out of range");
    uint8_t steps = 0;
    if (!client.GetBalancingStepCount(static_cast<uint16_t>(number), steps)) return false;
    for (int j = 0; j < steps; ++j) {
      t_bytes step;
      if (!client.GetBalancingStep(static_cast<uint16_t>(number), static_cast<uint8_t>(j), step)) return false;
    }
  }
  return true;
}

void SendBalancingTemplates(t_dec_client& client, int points) {
  uint16_t unit = FrequencyUnitNumber();
  for (int i = 0; i < points; ++i) {
    if (!client.SendBalancingTemplate(BuildBalancingPoint(i, unit, NewGuid()))) {
      client.debug().DebugMessage("-- NOT ABLE TO SEND BALANCING MEASUREPOINT" + std::to_string(i + 1) + " OF" +
                                  std::to_string(points));
      return;
    }
    client.debug().DebugMessage("-- Send balancing measurepoint" + std::to_string(i + 1) + " of " +
                                std::to_string(points));
  }
}

bool GetBalancingTemplates(t_dec_client& client) {
  uint8_t count = 0;
  if (!client.GetBalancingTemplateCount(count) || count == 0) return false;
  for (uint16_t i = 0; i < count; ++i) {
    t_bytes record;
    if (!client.GetBalancingTemplate(i, record)) return false;
  }
  return true;
}

}  // namespace forms
