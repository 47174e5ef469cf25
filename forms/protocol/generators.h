#pragma once
// Test records the service window sends: numbered configurations and
// templates, balancing measure points and steps, the standard units.
#include <cstdint>
#include <string>
#include <vector>

#include "forms/protocol/bytes.h"
#include "forms/protocol/device_time.h"
#include "forms/protocol/records.h"

namespace forms {

// Text cut to 18 characters, blank-padded to 18, then two zero bytes.
void PutName20(t_bytes& record, size_t at, const std::string& text);
// Text cut to 5 characters, blank-padded to 5, then a zero byte.
void PutName6(t_bytes& record, size_t at, const std::string& text);

// Rewrites the fields of test configuration i (from 1) in a 312-byte record.
void FillTestConfiguration(t_bytes& record, int i);
// Writes the fields of test template i of n; `now` is the time stamp.
void FillTestTemplate(t_bytes& record, int i, int n, const t_date_time& now);

// Unit number written when the converter knows no base unit.
constexpr uint16_t kNoUnitNumber = 0xFFFF;
t_bytes BuildBalancingPoint(int i, uint16_t frequency_unit, const t_guid& id);
t_bytes BuildBalancingStep(int j);
t_guid NewGuid();

std::vector<DeviceUnit> StandardUnits();

}  // namespace forms
