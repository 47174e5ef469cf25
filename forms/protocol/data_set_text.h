#pragma once
// The texts the service window shows in its boxes: a stored data set, the
// device log file, the unit table and the database id.
#include <string>

#include "forms/protocol/bytes.h"
#include "forms/protocol/records.h"

namespace forms {

// `record` holds kDataSetSize bytes. Lines end with "\n\r".
std::string DataSetText(const t_bytes& record);
std::string LogFileText(const DeviceLogFile& log);
std::string UnitTableText(const DeviceUnitTable& table);
std::string DatabaseIdText(const t_guid& id);

}  // namespace forms
