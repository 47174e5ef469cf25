// The service operations against the simulated device: what goes on the
// wire and what comes back.
#include <gtest/gtest.h>

#include "forms/protocol/data_set_text.h"
#include "forms/protocol/generators.h"
#include "forms/protocol/link_test.h"
#include "forms/protocol/serial_number.h"
#include "forms/protocol/service_runs.h"
#include "sim_link.h"

using namespace forms;
using forms_test::SimLink;
using Fault = sim_normal::Fault;

namespace {
// Runs the client's service operations over a live link to the simulated device and checks both
// ends: the frames the device recorded and the values the client hands back. Each fixture test
// starts connected with an empty frame list, so the frames of the connect never show up in an
// expected sequence. The recorded list grows until it is cleared, which is why tests clear it
// before they compare an exact run of commands. Faults placed on the device make it refuse or
// ignore a chosen command. The link test cases build their own link and connect and disconnect
// through hooks instead.
class Operations : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(link.Connect(), 0);
    link.device.ClearReceived();
  }
  t_dec_client& client() { return *link.client; }
  SimLink link;
};
}  // namespace

TEST_F(Operations, ClockBothWaysWithTheMostSignificantFirstPayload) {
  // 1 January 2000 lies 946684800 seconds after 1970, which is 0x386D4380. The payload therefore
  // reads 38 6D 43 80.
  ASSERT_TRUE(client().SetTime({2000, 1, 1, 0, 0, 0}));
  auto frames = link.Frames(102);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, (sim_normal::Bytes{0x38, 0x6D, 0x43, 0x80}));
  EXPECT_EQ(link.device.Clock(), 0x386D4380u);
  // 2000 is a leap year, so 366 days lead to 1 January 2001, and 3661 seconds add one hour, one
  // minute and one second.
  link.device.SetClock(0x386D4380u + 86400 * 366 + 3661);  // read back least significant first
  EXPECT_EQ(client().GetTime(), (t_date_time{2001, 1, 1, 1, 1, 1}));
  link.device.AddFault({101, Fault::Kind::Nak, 12});
  EXPECT_TRUE(client().GetTime().empty());
  // A date before 1970 has no place in the unsigned seconds count. It throws rather than returning
  // false as a refusal by the device does.
  EXPECT_THROW(client().SetTime({1969, 1, 1, 0, 0, 0}), std::range_error);
}

TEST_F(Operations, IdentityRoundTrip) {
  uint32_t serial = 0;
  ASSERT_EQ(ParseSerialNumber("ab1234/F0", serial), SerialParse::Ok);
  ASSERT_TRUE(client().SetSerialNumber(serial));
  // AB1234/F0 is held as 0xAB123400, with F0 giving the low byte 00, and travels least significant
  // byte first, unlike the clock above.
  EXPECT_EQ(link.Frames(105).at(0).data, (sim_normal::Bytes{0x00, 0x34, 0x12, 0xAB}));
  // Of the 25 letters 19 go out, followed by a zero byte, so the name always ends inside its field
  // of 20 bytes.
  ASSERT_TRUE(client().SetName(std::string(25, 'N')));
  sim_normal::Bytes name(19, 'N');
  name.push_back(0);
  EXPECT_EQ(link.Frames(107).at(0).data, name);
  ASSERT_TRUE(client().SetBaudRate(1));

  t_bytes block;
  ASSERT_TRUE(client().GetSystemInfo(block));
  SystemInfo info = DecodeSystemInfo(block);
  EXPECT_EQ(FormatSerialNumber(info.serial_number), "AB1234/F0");
  EXPECT_EQ(info.name, std::string(19, 'N'));
  EXPECT_EQ(info.baud_code, 1);
  // A good read also replaces the cached block, which the service window decodes for its display.
  EXPECT_EQ(client().cached_system_info(), block);

  std::vector<std::string> languages;
  ASSERT_TRUE(client().GetLanguages(languages));
  EXPECT_EQ(languages, (std::vector<std::string>{"English", "Deutsch", "Francais"}));
  // The vector still holds three names from the read above, so the empty result shows that the
  // failing call clears it.
  link.device.SetLanguages({});
  link.device.ClearReceived();
  EXPECT_FALSE(client().GetLanguages(languages));
  EXPECT_TRUE(languages.empty());
  EXPECT_EQ(link.Commands(), (std::vector<int>{109}));  // no 104 for a count of 0

  ASSERT_TRUE(client().SetDatabaseId(TestDatabaseId()));
  t_guid id{};
  ASSERT_TRUE(client().GetDatabaseId(id));
  EXPECT_EQ(id, TestDatabaseId());
}

TEST_F(Operations, TestConfigurationsGoOutAnnouncedAndChecked) {
  EXPECT_EQ(SendTestConfigurations(client(), 2), ConfigRun::Ok);
  // 125 announces the count as two bytes, low byte first, one 122 carries each record, and 126
  // closes the run with the check.
  EXPECT_EQ(link.Commands(), (std::vector<int>{125, 122, 122, 126}));
  EXPECT_EQ(link.Frames(125).at(0).data, (sim_normal::Bytes{2, 0}));
  EXPECT_EQ(link.device.ConfigurationCount(), 2u);

  t_bytes record;
  ASSERT_TRUE(client().GetConfiguration(1, record));
  // Records are read by an index from 0 but filled with a number from 1, so index 1 must equal the
  // filling for number 2.
  t_bytes expected(kDataSetSize, 0);
  FillTestConfiguration(expected, 2);
  EXPECT_EQ(record, expected);
  uint16_t count = 0;
  ASSERT_TRUE(client().GetConfigurationCount(count));
  EXPECT_EQ(count, 2);

  link.device.ClearReceived();
  // A run of no records is still announced and checked.
  EXPECT_EQ(SendTestConfigurations(client(), 0), ConfigRun::Ok);
  EXPECT_EQ(link.Commands(), (std::vector<int>{125, 126}));

  // A configuration the device drops shows only in the final check.
  link.device.AddFault({122, Fault::Kind::NoReply, 0, 0, 1});
  // Only one 122 goes unanswered. The run does not report that by itself; its result comes from
  // the closing check, which leaves code 8.
  EXPECT_EQ(SendTestConfigurations(client(), 2), ConfigRun::CheckFailed);
  EXPECT_EQ(client().last_error(), 8);
  EXPECT_FALSE(client().GetConfiguration(9, record));
  // The failed read puts its own code in place of the 8 left by the check.
  EXPECT_EQ(client().last_error(), 25);
}

TEST_F(Operations, TemplatesAndFreeMeasurements) {
  SendTestTemplates(client(), 2, {2020, 6, 1, 12, 0, 0});
  uint8_t templates = 0;
  ASSERT_TRUE(client().GetTemplateCount(templates));
  EXPECT_EQ(templates, 2);
  t_bytes r;
  ASSERT_TRUE(client().GetTemplate(1, r));
  // Index 1 is the second template, because the index starts at 0 and the text counts from 1.
  EXPECT_EQ(GetText(r, 44 + 1, 19), "Template 2 von 2");
  ASSERT_TRUE(client().DeleteTemplates());
  ASSERT_TRUE(client().GetTemplateCount(templates));
  EXPECT_EQ(templates, 0);

  t_bytes fm(kDataSetSize, 0);
  FillTestConfiguration(fm, 5);
  // The record is put straight into the device, so counting, reading and deleting work on known
  // content.
  link.device.AddFreeMeasurement(fm);
  uint16_t n = 0;
  ASSERT_TRUE(client().GetFreeMeasurementCount(n));
  EXPECT_EQ(n, 1);
  ASSERT_TRUE(client().GetFreeMeasurement(0, r));
  EXPECT_NE(DataSetText(r).find("Messpunkt 5"), std::string::npos);
  ASSERT_TRUE(client().DeleteFreeMeasurement(0));
  // After the delete the list is empty, so index 0 no longer exists.
  EXPECT_FALSE(client().GetFreeMeasurement(0, r));
  EXPECT_EQ(client().last_error(), 15);
}

TEST_F(Operations, BalancingConfigurationSequence) {
  int asked = 0;
  // The callback counts its calls and then answers yes. Without step-wise mode it must not be
  // asked at all, so the count stays 0.
  SendBalancingConfig(client(), 2, 1, false, [&](const std::string&) { return ++asked, true; });
  EXPECT_EQ(asked, 0);
  // Between the announcement 175 and the closing 176, each of the two configurations is a 172
  // followed by a 178.
  EXPECT_EQ(link.Commands(), (std::vector<int>{175, 172, 178, 172, 178, 176}));
  EXPECT_EQ(link.Frames(175).at(0).data, (sim_normal::Bytes{2, 0}));
  EXPECT_EQ(GetU16(link.Frames(172).at(1).data, 84), kNoUnitNumber);
  EXPECT_TRUE(GetBalancingConfig(client()));

  // Step-wise: a "No" ends the run before anything more is sent.
  link.device.ClearReceived();
  // The answer is no for this one question and yes for others. The text is compared letter by
  // letter, so it has to match the question in the run exactly, or the run would go on.
  SendBalancingConfig(client(), 2, 1, true, [&](const std::string& q) { return q != "Countinue with balancing step"; });
  EXPECT_TRUE(link.device.WaitReceived(2, 5000));
  EXPECT_EQ(link.Commands(), (std::vector<int>{175, 172}));

  SendBalancingTemplates(client(), 3);
  uint8_t count = 0;
  ASSERT_TRUE(client().GetBalancingTemplateCount(count));
  EXPECT_EQ(count, 3);
  ASSERT_TRUE(client().DeleteBalancingTemplates());
}

TEST_F(Operations, LogFileAndUnits) {
  DeviceLogFile log;
  ASSERT_TRUE(client().GetLogFile(log));
  EXPECT_EQ(log.count, 2);
  // The header is 11 characters long, counting its line end, which is line feed first and carriage
  // return second.
  EXPECT_EQ(LogFileText(log).substr(0, 11), "Number: 2\n\r");
  ASSERT_TRUE(client().ClearLogFile());
  ASSERT_TRUE(client().GetLogFile(log));
  EXPECT_EQ(LogFileText(log), "Number: 0\n\r");

  link.device.ClearReceived();
  ASSERT_TRUE(client().SendUnits(StandardUnits()));
  // 210 announces six units and one 211 follows for each.
  EXPECT_EQ(link.Commands(), (std::vector<int>{210, 211, 211, 211, 211, 211, 211}));
  EXPECT_EQ(link.Frames(210).at(0).data, (sim_normal::Bytes{6, 0}));
  DeviceUnitTable table;
  ASSERT_TRUE(client().GetUnits(table));
  ASSERT_EQ(table.units.size(), 6u);
  // The literal is split after the degree sign because F is a hex digit too, and in one piece it
  // would become part of the escape.
  EXPECT_EQ(table.units[4].name, "\xB0" "F       ");
  // The first failure ends the unit run.
  link.device.ClearReceived();
  link.device.AddFault({211, Fault::Kind::Nak, 11, 1, 1});
  EXPECT_FALSE(client().SendUnits(StandardUnits()));
  // The fault lets the first 211 pass and refuses the second, so the other four units are never
  // sent.
  EXPECT_EQ(link.Commands(), (std::vector<int>{210, 211, 211}));
}

TEST_F(Operations, TimeSignalsReadAndListed) {
  TimeSignalList list;
  EXPECT_EQ(client().GetTimeSignalList(list), 3);
  EXPECT_EQ(list.entries[2].number, 2u);

  // Number 40 does not follow on from the three signals already there, so the read has to find it
  // by number and not by position. Only two samples are given; the third one reads back as 0.
  sim_normal::TimeSignal s;
  s.number = 40;
  s.length_code = 0;
  s.samples = {5, -6};
  link.device.AddTimeSignal(s);
  TimeSignalRecord r;
  ASSERT_TRUE(client().GetTimeSignal(40, r));
  EXPECT_EQ(r.samples[1], -6);
  EXPECT_EQ(r.samples[2], 0);
  EXPECT_NE(TimeSignalCsv(r).find("\r\n1,-6\r\n2,0\r\n"), std::string::npos);

  EXPECT_FALSE(client().GetTimeSignal(99, r));
  EXPECT_TRUE(link.MemoHas("TIMESIGNAL NOT ON KERVO."));
  EXPECT_TRUE(link.MemoHas("-- GOT TIMESTAMP NOT OK! Nr:99"));
}

namespace {
// Builds the hooks that let the link test drive this client. They hold references to the link and
// the event list, so both must outlive the hooks. The pause does nothing, which lets a run of many
// passes finish without waiting.
t_link_test_hooks HooksFor(SimLink& link, std::vector<std::string>& events) {
  t_link_test_hooks h;
  h.connect = [&link] { link.Connect(); };
  h.disconnect = [&link] { link.client->Disconnect(); };
  h.pause = [](int) {};
  h.send_configurations = [&link] { SendTestConfigurations(*link.client, 2); };
  h.set_number = [&events](const std::string& n) { events.push_back("number " + n); };
  h.on_pass = [&events](int n) { events.push_back("pass " + std::to_string(n)); };
  return h;
}
}  // namespace

TEST(LinkTest, ConnectTestCountsUntilTheDeviceStopsAnswering) {
  SimLink link;
  std::vector<std::string> events;
  link.device.AddFault({1, Fault::Kind::NoReply, 0, 3});  // no answer byte after 3 connects
  t_link_test test;
  t_link_test_result r = test.Run(*link.client, LinkTestKind::Connect, 50, HooksFor(link, events));
  // Three connects succeed and the fourth gets no answer byte. That makes four passes out of the
  // 50 allowed, so the first error ends the run.
  EXPECT_EQ(r.ok, 3);
  EXPECT_EQ(r.errors, 1);
  EXPECT_EQ(r.passes, 4);
  EXPECT_FALSE(link.client->connected());
}

TEST(LinkTest, StopEndsAfterTheCurrentPassAndTimeSignalTestReadsThree) {
  SimLink link;
  std::vector<std::string> events;
  t_link_test test;
  auto hooks = HooksFor(link, events);
  // The stop is requested from inside the second good pass. That pass still finishes, and the
  // other 48 never start.
  hooks.on_ok = [&test](int ok) {
    if (ok == 2) test.RequestStop();
  };
  t_link_test_result r = test.Run(*link.client, LinkTestKind::TimeSignal, 50, hooks);
  EXPECT_EQ(r.ok, 2);
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(events, (std::vector<std::string>{"pass 1", "number 2", "pass 2", "number 2"}));
  // Three signals are read in each of the two passes.
  EXPECT_EQ(link.Frames(141).size(), 6u);
  EXPECT_FALSE(link.client->connected());
}
