// Pure encodings: frames, serial numbers, device time, scientific numbers,
// record texts and the CSV file.
#include <gtest/gtest.h>

#include <cmath>

#include "forms/protocol/data_set_text.h"
#include "forms/protocol/device_time.h"
#include "forms/protocol/frame.h"
#include "forms/protocol/generators.h"
#include "forms/protocol/records.h"
#include "forms/protocol/serial_number.h"
#include "forms/protocol/time_signal.h"

using namespace forms;

// A frame on the wire is the command, the block length with its low byte first, the data and an
// XOR over all of these. Request 106 without data has length 1, so its check is 0x6A ^ 0x01 =
// 0x6B.
TEST(Frame, RequestsWithoutDataAndAckOnTheWire) {
  t_dec_protocol f;
  BuildRequest(106, {}, f);
  EXPECT_EQ(FrameBytes(f), (std::vector<uint8_t>{0x6A, 0x01, 0x00, 0x6B}));
  BuildRequest(kAck, {}, f);
  EXPECT_EQ(FrameBytes(f), (std::vector<uint8_t>{0x06, 0x01, 0x00, 0x07}));
  BuildRequest(125, {0x02, 0x00}, f);
  EXPECT_EQ(FrameBytes(f), (std::vector<uint8_t>{125, 0x03, 0x00, 0x02, 0x00, 125 ^ 3 ^ 2}));
  // The length's high byte takes part in the check.
  BuildRequest(141, std::vector<uint8_t>(300, 0), f);
  EXPECT_EQ(f.block_length, 301);
  // 301 is 0x012D, so both length bytes are nonzero and leaving either out would change the check.
  // The 300 zero bytes add nothing to it.
  EXPECT_EQ(f.check, 141 ^ 0x01 ^ 0x2D);
  // 65535 data bytes would need a block length of 65536, one more than 16 bits can hold.
  EXPECT_THROW(BuildRequest(1, std::vector<uint8_t>(65535, 0), f), std::length_error);
}

// The fields value and shown are compared only in rows that expect Ok; in the others they are
// fillers. shown is separate from text because formatting can change it, as "ab" becomes "AB".
struct SerialCase {
  const char* text;
  SerialParse result;
  uint32_t value;
  const char* shown;
};

TEST(SerialNumber, ParsesAndFormatsTheNineCharacterForm) {
  const SerialCase cases[] = {
      {"123456/D7", SerialParse::Ok, 0x12345617, "123456/D7"},
      {"ab1234/F0", SerialParse::Ok, 0xAB123400, "AB1234/F0"},
      {"zz0000/D0", SerialParse::Ok, 0x00000010, "000000/D0"},  // non-hex counts as 0
      {"12345 6/D7", SerialParse::WrongLength, 0, ""},
      {"12345/D7", SerialParse::WrongLength, 0, ""},
      {"1234567D7", SerialParse::WrongSlash, 0, ""},
      {"123456/X7", SerialParse::WrongMaker, 0, ""},
      {"12a456/D7", SerialParse::NotADigit, 0, ""},
      {"123456/Dx", SerialParse::NotADigit, 0, ""},
  };
  // The failing rows follow the parser's order of tests: length, slash, maker, digits. Each row
  // passes the tests before the one it is meant to fail, so a new row with two faults would report
  // the earlier one.
  for (const auto& c : cases) {
    uint32_t v = 0;
    EXPECT_EQ(ParseSerialNumber(c.text, v), c.result) << c.text;
    if (c.result == SerialParse::Ok) {
      EXPECT_EQ(v, c.value) << c.text;
      EXPECT_EQ(FormatSerialNumber(v), c.shown) << c.text;
    }
  }
  EXPECT_EQ(SerialParseMessage(SerialParse::WrongLength), "L\xE4nge stimmt nicht!");
  // A decimal nibble above 9 prints as two digits.
  EXPECT_EQ(FormatSerialNumber(0x1A000000), "1A0000/F0");
  // Here the A sits in nibble 5, a decimal place, so it prints as 10 and moves the slash and maker
  // one place to the right. In the line before it sits in nibble 6, which prints in hex as one
  // character.
  EXPECT_EQ(FormatSerialNumber(0x00A00000), "0010000/F0");
}

struct TimeCase {
  t_date_time dt;
  uint32_t seconds;
};

TEST(DeviceTime, ConvertsBothWaysWithTheDevicesLeapRule) {
  // The rows run both ways, so a value must survive the round trip. From noon on 29 February 1972
  // to 1 March is 43200 seconds, half a day. In 2100 the two rows lie 86400 seconds apart; the
  // Gregorian calendar has no 29 February in that year and would give 4107542400 to 1 March.
  const TimeCase cases[] = {
      {{1970, 1, 1, 0, 0, 0}, 0},
      {{2000, 1, 1, 0, 0, 0}, 0x386D4380},
      {{1972, 2, 29, 12, 0, 0}, 68212800},
      {{1972, 3, 1, 0, 0, 0}, 68256000},
      {{2024, 12, 31, 23, 59, 59}, 1735689599},
      // 2100 is a leap year for the device.
      {{2100, 2, 29, 0, 0, 0}, 4107542400u},
      {{2100, 3, 1, 0, 0, 0}, 4107628800u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeviceTimeFromDateTime(c.dt), c.seconds) << FormatDateTime(c.dt);
    EXPECT_EQ(DateTimeFromDeviceTime(c.seconds), c.dt) << c.seconds;
  }
  // A default-constructed time gives 0 as well, the same number as the start of 1970.
  EXPECT_EQ(DeviceTimeFromDateTime(t_date_time{}), 0u);
  EXPECT_THROW(DeviceTimeFromDateTime({1969, 12, 31, 23, 59, 59}), std::range_error);
  // Seconds in 32 bits counted from 1970 run out in February 2106, so the end of that year is out
  // of range, just as the last second of 1969 is below it.
  EXPECT_THROW(DeviceTimeFromDateTime({2106, 12, 31, 0, 0, 0}), std::range_error);
  EXPECT_EQ(FormatDateTime(DateTimeFromDeviceTime(0)), "01.01.1970 00:00:00");
  t_date_time parsed;
  // Day and month may come without a leading zero, although FormatDateTime writes two digits.
  ASSERT_TRUE(ParseDateTime("1.1.2000 13:05:09", parsed));
  EXPECT_EQ(parsed, (t_date_time{2000, 1, 1, 13, 5, 9}));
  // This text has the right shape but names a day that does not exist, so the parser must check
  // the calendar and not only the format.
  EXPECT_FALSE(ParseDateTime("31.02.2001 00:00:00", parsed));
  EXPECT_FALSE(ParseDateTime("heute", parsed));
}

TEST(Scientific, TwentyThreeCharactersOfTheWidenedSingle) {
  // The float is widened to double before it is printed, so 0.1f shows the digits of the nearest
  // single, 1.00000001490116E-0001, and not a plain 1. Zero and positive values start with a blank
  // where the minus would stand.
  const std::pair<float, const char*> cases[] = {
      {2560.0f, " 2.56000000000000E+0003"}, {0.1f, " 1.00000001490116E-0001"},
      {0.0f, " 0.00000000000000E+0000"},    {-51200.0f, "-5.12000000000000E+0004"},
      {1e-30f, " 1.00000000317108E-0030"},
  };
  for (const auto& [v, text] : cases) {
    EXPECT_EQ(ScientificText(v), text);
    EXPECT_EQ(ScientificText(v).size(), 23u);
  }
  EXPECT_EQ(ScientificText(std::nan("")).size(), 23u);
}

namespace {
// Builds a signal answer with fixed header values. The length code and the number of samples are
// independent, so a test can claim more samples than it sends. Sample 1 is -5, stored as 0xFFFB,
// to show that decoding restores the sign; the others are 100 plus their index.
t_bytes SignalData(uint8_t length_code, size_t samples) {
  t_bytes d(kTimeSignalHeaderSize + 2 * samples, 0);
  PutU32(d, 0, 7);
  PutU32(d, 4, 0x386D4380);
  PutU8(d, 8, 1);
  PutU8(d, 9, length_code);
  PutF32(d, 10, 0.1f);
  PutF32(d, 14, 2560.0f);
  PutF32(d, 18, 0.0f);
  auto id = TestDatabaseId();
  PutBytes(d, 22, id.data(), 16);
  for (size_t i = 0; i < samples; ++i) PutU16(d, 38 + 2 * i, static_cast<uint16_t>(i == 1 ? -5 : 100 + i));
  return d;
}

// Used as a format string by Head, so the %d for the length code must stay its only conversion,
// and a literal percent sign would have to be doubled.
const char* const kCsvHead =
    "Nummer:,7\r\n"
    "Zeitstempel:,01.01.2000 00:00:00\r\n"
    "Channel:,1\r\n"
    "length:,%d\r\n"
    "Skalierungsfaktor:, 1.00000001490116E-0001\r\n"
    "Abtastrate:, 2.56000000000000E+0003\r\n"
    "Measured Speed:, 0.00000000000000E+0000\r\n"
    "GUID:,{0000000B-0016-0021-000B-16212C37424D}\r\n"
    "\r\n";

std::string Head(int length_code) {
  char buf[512];
  std::snprintf(buf, sizeof buf, kCsvHead, length_code);
  return buf;
}
}  // namespace

TEST(TimeSignalCsv, SmallSignalByteForByte) {
  TimeSignalRecord r;
  ASSERT_TRUE(DecodeTimeSignal(SignalData(0, 3), r));
  std::string csv = TimeSignalCsv(r);
  std::string expected = Head(0) + "0,100\r\n1,-5\r\n2,102\r\n";
  // Only three samples were sent, but code 0 stands for 4096 lines, so the rest must appear as
  // zeros.
  for (int i = 3; i < 4096; ++i) expected += std::to_string(i) + ",0\r\n";
  EXPECT_EQ(csv, expected);
}

TEST(TimeSignalCsv, LengthCodeTwoHasNoSampleLines) {
  TimeSignalRecord r;
  ASSERT_TRUE(DecodeTimeSignal(SignalData(2, 10), r));
  EXPECT_EQ(TimeSignalCsv(r), Head(2));
}

TEST(TimeSignalCsv, HeaderOnlyResponseGivesZeroSamples) {
  TimeSignalRecord r;
  ASSERT_TRUE(DecodeTimeSignal(SignalData(1, 0), r));
  std::string csv = TimeSignalCsv(r);
  ASSERT_EQ(csv.substr(0, Head(1).size()), Head(1));
  std::string expected = Head(1);
  for (int i = 0; i < 8192; ++i) expected += std::to_string(i) + ",0\r\n";
  EXPECT_EQ(csv, expected);
  // 37 bytes are one short of the header, the largest size that is still refused.
  EXPECT_FALSE(DecodeTimeSignal(t_bytes(37, 0), r));
}

TEST(TimeSignalList, DecodesOnlyWhatArrivedUpToThreeHundred) {
  t_bytes d = {0xFF, 0x01};  // count 511
  // The count of 511 exceeds both the 300 entries of the array and the two sent here. It must be
  // kept as received, while entries from the third on read as zero.
  for (uint8_t i = 0; i < 2; ++i) {
    t_bytes e(9, 0);
    PutU32(e, 0, 10u + i);
    d.insert(d.end(), e.begin(), e.end());
  }
  TimeSignalList list;
  DecodeTimeSignalList(d, list);
  EXPECT_EQ(list.count, 511);
  EXPECT_EQ(list.entries[1].number, 11u);
  EXPECT_EQ(list.entries[2].number, 0u);
}

TEST(Records, StandardUnitAndUnitTableText) {
  auto units = StandardUnits();
  ASSERT_EQ(units.size(), 6u);
  t_bytes first = EncodeUnit(units[0]);
  ASSERT_EQ(first.size(), 30u);
  EXPECT_EQ(t_bytes(first.begin(), first.begin() + 14),
            (t_bytes{0x00, 0x00, 0x00, 0x02, 0x6D, 0x2F, 0x73, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x00}));
  EXPECT_EQ(first[28], 1);
  EXPECT_EQ(EncodeUnit(units[2])[4], 0xB0);

  // A table is a 16-bit count, low byte first, followed by units of 30 bytes each.
  t_bytes table = {1, 0};
  table.insert(table.end(), first.begin(), first.end());
  DeviceUnitTable t = DecodeUnitTable(table);
  EXPECT_EQ(UnitTableText(t),
            "1\r\n---\r\nIndex:0\r\nunit type:0\r\nname:m/s      \r\norder:0\r\ngroup:2\r\nfactor:1\r\n"
            "scale:0.0253999996930361\r\noffset0\r\n");
  // A count above what arrived takes what arrived.
  table[0] = 9;
  EXPECT_EQ(DecodeUnitTable(table).units.size(), 1u);
}

TEST(Records, LogFileAndDatabaseIdTexts) {
  EXPECT_EQ(LogFileText(DecodeLogFile({0})), "Number: 0\n\r");
  // The first byte announces five entries, but the bytes of only one follow, so the text says 5
  // and lists one. Its time 0x386D4380, low byte first, is the start of 2000, and the four 0xFF
  // bytes are the result -1.
  t_bytes d = {5, 3, 0, 0x80, 0x43, 0x6D, 0x38, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(LogFileText(DecodeLogFile(d)), "Number: 5\n\rError:3  Timestamp:01.01.2000 00:00:00  Result:-1\n\r");
  // The same id as in kCsvHead, in decimal: 0000000B, 0016 and 0021 are 11, 22 and 33, and the
  // last eight bytes follow one to a line.
  EXPECT_EQ(DatabaseIdText(TestDatabaseId()),
            "11\r\n\r\n22\r\n\r\n33\r\n\r\n0\r\n11\r\n22\r\n33\r\n44\r\n55\r\n66\r\n77\r\n");
}

TEST(Records, DataSetTextOfATestConfiguration) {
  t_bytes r(kDataSetSize, 0);
  FillTestConfiguration(r, 300);
  std::string t = DataSetText(r);
  EXPECT_EQ(t.substr(0, 11), "Erhalten:\n\r");
  // The text must not be longer than 18 characters: the subtraction is unsigned and would wrap to
  // a huge length, which makes std::string throw.
  auto padded = [](const std::string& s) { return s + std::string(18 - s.size(), ' '); };
  EXPECT_NE(t.find("Plane:         0   " + padded("Halle 0") + "\n\r"), std::string::npos);
  EXPECT_NE(t.find("Maschine:  1   " + padded("Maschine 1") + "\n\r"), std::string::npos);
  // Numbers count from 0 and names from 1, so record 300 has number 299 and the name "Messpunkt
  // 300".
  EXPECT_NE(t.find("Messstelle: 299   " + padded("Messpunkt 300") + "\n\r"), std::string::npos);
  EXPECT_NE(t.find("Globale Messstellennummer: 299\n\r\n\r"), std::string::npos);
  EXPECT_NE(t.find("Time signal 0: Sampling rate:2560.00  must_measure:1"), std::string::npos);
  EXPECT_NE(t.find("vib. sensor: sensetivity:0mV/g  bias min:5.00  bias max:17.00  ACDC:0  Active:0\n\r"),
            std::string::npos);
  EXPECT_NE(t.find("No Measured:0  Ext. voltage:0  \n\rComment:Eine Testkonfigura"), std::string::npos);
  EXPECT_NE(t.find("HEX Zeitstempel: 0\n\rzeitstempel: 01.01.1970 00:00:00\n\r"
                   "GUID: {0000000B-0016-0021-000B-16212C37424D}\n\r"),
            std::string::npos);
  // A comment without a zero byte shows all 26 characters.
  for (size_t i = 286; i < 312; ++i) r[i] = 'x';
  // Bytes 286 to 311 are the whole comment field, so the text has to stop at the field's end
  // without a zero to mark it.
  EXPECT_NE(DataSetText(r).find("Comment:" + std::string(26, 'x') + "\n\r"), std::string::npos);
}

TEST(Generators, ConfigurationNumbersAndNames) {
  t_bytes r(kDataSetSize, 0);
  FillTestConfiguration(r, 1000);
  EXPECT_EQ(GetText(r, 0, 20), "Halle 1" + std::string(11, ' '));
  EXPECT_EQ(GetU16(r, 20), 0);
  EXPECT_EQ(GetU16(r, 70 + 6), 65535);
  EXPECT_FLOAT_EQ(GetF32(r, 236), 0.5555556f);

  t_bytes p = BuildBalancingPoint(3, kNoUnitNumber, NewGuid());
  // The three names are compared with each other, so their wording can change without touching
  // this test.
  EXPECT_EQ(GetText(p, 22, 20), GetText(p, 0, 20));
  EXPECT_EQ(GetText(p, 44, 20), GetText(p, 0, 20));
  // Offset 66 holds the index passed in; GetBalancingConfig reads the point number from the same
  // place.
  EXPECT_EQ(GetI32(p, 66), 3);
  EXPECT_EQ(GetText(p, 88, 6), "TrPos");
  EXPECT_EQ(GetText(p, 144 + 24, 6), "Sen 1");
  EXPECT_EQ(GetU16(p, 144 + 24 + 6), 90);

  // A template name too long for its field stays inside its 20 bytes.
  t_bytes t(kDataSetSize, 0);
  FillTestTemplate(t, 10, 100, {2020, 1, 1, 0, 0, 0});
  EXPECT_EQ(t[22], 20);
  EXPECT_EQ(t[22 + 19], 0);
  // Offset 42 comes right after the 20 bytes at 22. Finding 9 there, one less than template number
  // 10, shows that the long name did not spill over.
  EXPECT_EQ(GetU16(t, 42), 9);
}
