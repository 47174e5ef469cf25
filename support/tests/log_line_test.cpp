/*
 * Pins the text the logging tools produce from plain values: the log line, the cleaning of its
 * fields, sizes, the message box text and the switches read from arguments. No logger or file is
 * involved; each test fills a record or argument list and compares the result exactly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tools/log_line.h"
#include "support/tools/log_switches.h"

namespace support {
namespace {

TEST(LogLine, InfoLineWithoutSwitches) {
  R_logging entry;
  entry.time = log_time{2009, 3, 17, 14, 2, 51, 417};
  entry.info = "TfmFirmlift.FormShow";
  // Single digits are padded, so month 3 becomes 03. Empty fields keep their separators and an
  // unset address is written as 0, so the field positions stay fixed.
  EXPECT_EQ(format_log_line(entry), "2009-03-17 14:02:51:417;0;;TfmFirmlift.FormShow;;0;;\r\n");
}

TEST(LogLine, ExceptionLineCarriesAllEightFields) {
  R_logging entry;
  entry.type = log_type::exception;
  entry.time = log_time{2026, 1, 2, 3, 4, 5, 6};
  entry.unit = "unit proc Row 7";
  entry.info = "|stack|Exception x";
  // The initializer gives the message before the address; the line writes -5 first and then
  // "boom".
  entry.exception = r_exception_info{"std::runtime_error", "boom", "", -5};
  EXPECT_EQ(format_log_line(entry),
            "2026-01-02 03:04:05:006;2;unit proc Row 7;|stack|Exception x;std::runtime_error;-5;boom;\r\n");
}

TEST(LogLine, CleaningRemovesSeparatorsAndLineBreaks) {
  R_logging entry;
  entry.info = "a;b\r\nc";
  // A field made up of nothing but removed characters ends up empty.
  entry.unit = ";\r\n";
  entry.exception.class_name = "x;y";
  clean_entry(entry);
  EXPECT_EQ(entry.info, "abc");
  EXPECT_EQ(entry.unit, "");
  EXPECT_EQ(entry.exception.class_name, "xy");
}

TEST(LogLine, SizeFormat) {
  // A unit changes just above its limit: 1048576 is still "1024.0 KB", one byte more is "1.00 MB".
  // Bytes have no decimals, KB one, MB two, GB and TB three. Negative sizes count as 0.
  const std::pair<int64_t, const char*> cases[] = {
      {2048, "2.0 KB"},         {1024, "1024 B"},           {500, "500 B"},
      {0, "0 B"},               {-1, "0 B"},                {1536, "1.5 KB"},
      {1048576, "1024.0 KB"},   {1048577, "1.00 MB"},       {5LL << 30, "5.000 GB"},
      {3LL << 40, "3.000 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

TEST(LogLine, MessageBoxText) {
  R_logging entry;
  entry.type = log_type::exception;
  entry.unit = "u";
  entry.info = "i";
  entry.exception = r_exception_info{"C", "m", "", 12};
  EXPECT_EQ(message_box_text(entry),
            "Log type = EXCEPTION\r\n\r\nUnit = u\r\nInfo = i\r\nEx name = CEx adress = 12\r\nEx msg = m");
  // The exception fields are still filled, but an assertion does not show them, and the empty unit
  // loses its line.
  entry.type = log_type::assertion;
  entry.unit.clear();
  EXPECT_EQ(message_box_text(entry), "Log type = ASSERTION\r\n\r\nInfo = i");
}

struct switch_case {
  std::vector<std::string> args;
  bool trace, communication, messages, viewer, no_debug;
};

TEST(LogSwitches, WholeArgumentsAnyCase) {
  // "/debug_all" covers trace and communication but not messages or viewer. "/NO_DEBUG" overrides
  // the switches before it. A missing slash or an extra "2" makes an argument match nothing.
  const switch_case cases[] = {
      {{}, false, false, false, false, false},
      {{"/DEBUG_ALL"}, true, true, false, false, false},
      {{"/debug_trace", "/Debug_Communication"}, true, true, false, false, false},
      {{"/messages", "/gexpert"}, false, false, true, true, false},
      {{"/debug_trace2", "debug_trace", "/debug_time_schedule"}, false, false, false, false, false},
      {{"/debug_all", "/messages", "/NO_DEBUG"}, false, false, false, false, true},
  };
  for (const auto& c : cases) {
    const log_switches s = parse_log_switches(c.args);
    EXPECT_EQ(s.trace, c.trace);
    EXPECT_EQ(s.communication, c.communication);
    EXPECT_EQ(s.messages, c.messages);
    EXPECT_EQ(s.viewer, c.viewer);
    EXPECT_EQ(s.no_debug, c.no_debug);
  }
  EXPECT_TRUE(parse_log_switches({"/debug"}).debug);
}

}  // namespace
}  // namespace support
