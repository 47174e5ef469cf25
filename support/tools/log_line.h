#pragma once
// One log entry and its line: the record, the cleaning of its texts, the
// line format, the message-box text and the size format.
#include <cstdint>
#include <string>
#include <string_view>

namespace support {

enum class log_type : uint8_t { info = 0, assertion = 1, exception = 2 };
// "INFO", "ASSERTION", "EXCEPTION".
const char* log_type_name(log_type type);

struct log_time {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};
// Local time now.
log_time local_now();

struct r_exception_info {
  std::string class_name;
  std::string message;
  std::string information;  // no entry of this system fills it
  int64_t address = 0;      // raise address; 0 when none
};

struct R_logging {
  log_type type = log_type::info;
  log_time time;
  std::string unit;
  r_exception_info exception;
  std::string info;
};

// Removes every CR, LF and ";".
std::string clean_log_text(std::string_view text);
void clean_entry(R_logging& entry);
// The eight ";"-separated fields and CR LF.
std::string format_log_line(const R_logging& entry);
// Text of the message box shown for ASSERTION and EXCEPTION entries.
std::string message_box_text(const R_logging& entry);
// Free-space size: "0 B", "500 B", "1024 B", "2.0 KB", ...
std::string format_size(int64_t bytes);

}  // namespace support
