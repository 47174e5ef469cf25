// firmlift-cli's own parsing: its command line, the JSON lines between the
// workers and the front end, and the image segments verify compares.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "updater/cli/cli_options.h"
#include "updater/cli/exit_codes.h"
#include "updater/flash/hex_image.h"
#include "updater/cli/job_state.h"
#include "updater/cli/json_line.h"
#include "updater/cli/timestamps.h"

namespace {

using cli::Command;

// valid holds whether ParseOptions must leave its error empty for args. what is just a label for a
// failed expectation and takes no part in the check.
struct OptionCase {
  std::vector<std::string> args;
  bool valid;
  const char* what;
};

TEST(CliOptions, AcceptsAndRefuses) {
  // The environment can supply the password, as a later test shows. A variable left over in the
  // shell would turn the rows "verify without password" and "read without password" into valid
  // command lines and fail them.
  unsetenv("FIRMLIFT_PASSWORD");
  const OptionCase cases[] = {
      {{}, true, "no arguments: help"},
      {{"flash", "--port", "COM3", "--port", "COM4", "a.hex"}, true, "two ports"},
      {{"flash", "--port", "COM3", "a.hex", "--verify", "--password", "pw", "--json"}, true, "verify with password"},
      {{"flash", "--port", "COM3", "a.hex", "--verify"}, false, "verify without password"},
      {{"flash", "--port", "COM3", "--port", "COM3", "a.hex"}, false, "same port twice"},
      {{"flash", "--port", "COM3", "--port", "com3", "a.hex"}, false, "same port twice, other case"},
      {{"flash", "--port", "COMX", "a.hex"}, false, "not a port"},
      {{"flash", "--port", "COM0", "a.hex"}, false, "no port 0"},
      {{"flash", "--port", "/dev/serial/by-id/usb-X", "a.hex"}, true, "a device path"},
      {{"flash", "a.hex"}, false, "no port"},
      {{"flash", "--port", "COM3"}, false, "no image"},
      {{"flash", "--port", "COM3", "a.hex", "b.hex"}, false, "two images"},
      {{"flash", "--port", "COM3", "a.hex", "--no-search", "--search-timeout", "5"}, false, "both search options"},
      {{"flash", "--port", "COM3", "a.hex", "--search-timeout", "0"}, false, "zero timeout"},
      {{"read", "--port", "COM3", "out.hex", "--password", "pw", "--range", "0-FFF"}, true, "read a range"},
      {{"read", "--port", "COM3", "out.hex"}, false, "read without password"},
      {{"read", "--port", "COM3", "--port", "COM4", "o.bin", "--password", "p"}, false, "read from two ports"},
      {{"read", "--port", "COM3", "o.bin", "--password", "p", "--range", "200-100"}, false, "range backwards"},
      {{"erase"}, false, "unknown command"},
      {{"ports", "--bogus"}, false, "unknown option"},
      {{"flash", "--port", "COM3", "a.hex", "--retries", "3"}, true, "retries"},
      {{"flash", "--port", "COM3", "a.hex", "--retries", "-1"}, false, "negative retries"},
      {{"read", "--port", "COM3", "o.bin", "--password", "p", "--retries", "1"}, false, "read with retries"},
      {{"station", "--port", "COM3", "--port", "COM4", "a.dup", "--station", "line-7", "--records", "r.db"}, true,
       "station"},
      {{"station", "--port", "COM3", "a.dup", "--no-search"}, false, "station without search"},
      {{"station", "a.dup"}, false, "station without port"},
      {{"history", "--since", "8h", "--port", "COM3", "--failed", "--csv"}, true, "history filtered"},
      {{"history", "x.db"}, false, "history with a file"},
      {{"flash", "--port", "COM3", "a.hex", "--failed"}, false, "history option elsewhere"},
  };
  for (const OptionCase& c : cases) {
    const cli::ParseResult r = cli::ParseOptions(c.args);
    // An empty error is the parser's sign of success, so one comparison covers both outcomes.
    // EXPECT lets the remaining rows run after a failure, and the printed error shows why a row
    // meant to be valid was refused.
    EXPECT_EQ(r.error.empty(), c.valid) << c.what << ": " << r.error;
  }
}

TEST(CliOptions, HelpOfACommandNamesTheExitCodes) {
  // This line has neither port nor image, which a plain flash would be refused for. With --help
  // the parser must report no error, switch the command to kHelp and keep the command asked about
  // in help_topic.
  const cli::ParseResult r = cli::ParseOptions({"flash", "--help"});
  ASSERT_TRUE(r.error.empty());
  EXPECT_EQ(r.options.command, Command::kHelp);
  const std::string text = cli::HelpText(r.options.help_topic);
  EXPECT_NE(text.find("--verify"), std::string::npos);
  // The number and its two spaces are matched literally, so a change to the help's column layout
  // breaks this as surely as a changed exit code.
  EXPECT_NE(text.find("4  verify"), std::string::npos);
}

TEST(CliOptions, PasswordFromTheEnvironment) {
  setenv("FIRMLIFT_PASSWORD", "secret", 1);
  const cli::ParseResult r = cli::ParseOptions({"read", "--port", "COM3", "o.bin"});
  // Cleared before the first ASSERT, because a failing ASSERT leaves the test at once and the
  // variable would then stay set for later tests in the same process.
  unsetenv("FIRMLIFT_PASSWORD");
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.options.password, "secret");
}

TEST(CliJson, WrittenTextReadsBack) {
  // Covers the kinds of character a writer has to treat differently: quote and backslash, control
  // characters with a short JSON escape, one without (0x01), and a two-byte UTF-8 letter that must
  // come back byte for byte.
  const std::string awkward = "quote \" backslash \\ tab \t line\n a-umlaut \xC3\xA4 ctl \x01";
  const std::string text = cli::JsonLine().Add("s", awkward).Add("n", -42).Add("b", true).Add("d", 1.5).Text();
  const auto o = cli::ParseJsonLine(text);
  ASSERT_TRUE(o) << text;
  EXPECT_EQ(cli::TextField(*o, "s"), awkward);
  EXPECT_EQ(cli::NumberField(*o, "n"), -42);
  EXPECT_TRUE(cli::BoolField(*o, "b"));
  EXPECT_EQ(cli::NumberField(*o, "d"), 1.5);
  // Bytes that are no UTF-8 (a Windows-1252 a-umlaut) still give valid JSON.
  EXPECT_TRUE(cli::ParseJsonLine(cli::JsonLine().Add("s", "\xE4").Text()));
}

TEST(CliJson, RefusesWhatIsNoFlatObject) {
  // Besides cut-off or trailing text, the rows hold nested values, an unquoted key, an unknown
  // escape, a lone surrogate half, a minus without digits, a number beyond the range of double,
  // and a raw control byte inside a string.
  for (const char* bad : {"", "[]", "{", "{\"a\":1", "{\"a\":1}x", "{\"a\":{}}", "{\"a\":[1]}", "{a:1}",
                          "{\"a\":\"\\x\"}", "{\"a\":\"\\ud800\"}", "{\"a\":-}", "{\"a\":1e999}", "{\"a\":\"\x01\"}"}) {
    EXPECT_FALSE(cli::ParseJsonLine(bad)) << bad;
  }
  // Blanks around tokens and a null value are allowed. The surrogate pair is joined before
  // encoding: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which is F0 9F 98 80 in UTF-8, not two
  // separate three-byte sequences.
  const auto o = cli::ParseJsonLine(" { \"u\" : \"\\u00e4\\ud83d\\ude00\" , \"z\":null } ");
  ASSERT_TRUE(o);
  EXPECT_EQ(cli::TextField(*o, "u"), "\xC3\xA4\xF0\x9F\x98\x80");
}

TEST(CliJson, LinesStartWithTimeAndEventAndSayOneLine) {
  // SingleLine drops blanks at both ends and folds each run of blanks and line breaks inside into
  // one space, so CR LF gives one space and not two.
  const std::string text = cli::EventLine("step").Add("message", cli::SingleLine(" a\r\nb \t c\n")).Text();
  // rfind with position 0 can match nowhere but at the start, which makes this a prefix test: time
  // has to be the first field written.
  EXPECT_EQ(text.rfind("{\"time\":\"", 0), 0u) << text;
  const auto o = cli::ParseJsonLine(text);
  ASSERT_TRUE(o);
  EXPECT_EQ(cli::TextField(*o, "event"), "step");
  EXPECT_EQ(cli::TextField(*o, "message"), "a b c");
  // Written again from the parsed object: the same fields and values.
  const auto again = cli::ParseJsonLine(cli::JsonText(*cli::ParseJsonLine(R"({"b":true,"n":7,"d":1.25,"s":"x\"y","z":null})")));
  ASSERT_TRUE(again);
  // The fields come back sorted by name, not in the order they were read: d now stands before n.
  // The whole number 7 is written without decimals, while 1.25 gets three.
  EXPECT_EQ(cli::JsonText(*again), R"({"b":true,"d":1.250,"n":7,"s":"x\"y","z":null})");
}

TEST(CliTimestamps, MomentsOnTheCommandLine) {
  // A fixed now keeps the relative rows constant, whatever the clock of the machine says.
  const auto now = cli::WallTime(std::chrono::seconds(1'800'000'000));  // 2027-01-15T08:00:00Z
  EXPECT_EQ(cli::UtcText(now), "2027-01-15T08:00:00.000Z");
  const struct {
    const char* text;
    const char* utc;  // nullptr: refused
  } cases[] = {
      {"2027-01-14", "2027-01-14T00:00:00.000Z"},     {"2027-01-14T06:30", "2027-01-14T06:30:00.000Z"},
      {"2027-01-14T06:30:15Z", "2027-01-14T06:30:15.000Z"}, {"90m", "2027-01-15T06:30:00.000Z"},
      {"8h", "2027-01-15T00:00:00.000Z"},             {"2d", "2027-01-13T08:00:00.000Z"},
      {"yesterday", nullptr}, {"2027-13-01", nullptr}, {"2027-01-14T25:00", nullptr}, {"2027-01-14T06:30x", nullptr},
      {"9999-01-01", nullptr}, {"8w", nullptr},
  };
  for (const auto& c : cases) {
    // A plain date or time is taken as UTC, with or without the Z, and a missing time means
    // midnight. A number with m, h or d counts back from now: 90m before 08:00 is 06:30, and 8h is
    // midnight of the same day.
    const auto t = cli::ParseMoment(c.text, now);
    if (c.utc == nullptr) {
      EXPECT_FALSE(t) << c.text;
    } else {
      // ASSERT and not EXPECT, since the next line dereferences the result.
      ASSERT_TRUE(t) << c.text;
      EXPECT_EQ(cli::UtcText(*t), c.utc) << c.text;
    }
  }
}

TEST(CliJobState, RetryOnlyForTheLineOrTheDevice) {
  const struct {
    const char* line;
    bool retry;
  } cases[] = {
      {R"({"code":3,"step":"DmLogin"})", true},       {R"({"code":3,"step":"DmProgFlash"})", true},
      {R"({"code":3,"step":"DmLoadFile"})", false},   {R"({"code":4,"step":"DmReadFlash"})", true},
      {R"({"code":6})", true},                        {R"({"code":2,"step":"Search"})", false},
      {R"({"code":5})", false},                       {R"({"code":7,"step":"DmProgFlash"})", false},
      {R"({"code":1})", false},
  };
  // Neither code nor step decides alone. Code 3 is retried at DmLogin but not at DmLoadFile, and
  // DmProgFlash is retried under code 3 but not under 7. Code 6 needs no step at all.
  for (const auto& c : cases) EXPECT_EQ(cli::Retryable(*cli::ParseJsonLine(c.line)), c.retry) << c.line;
}

TEST(CliJobState, ResultNamesTheFailure) {
  cli::JobState job;
  job.port = "COM4";
  // ApplyLine copies the result event into the job, and the checks below read what it stored.
  // ResultText then joins the code's name, the first differing address and the byte count.
  ASSERT_TRUE(cli::ApplyLine(job, *cli::ParseJsonLine(
                                      R"({"port":"COM4","event":"result","ok":false,"code":4,"code_name":"VerifyMismatch",)"
                                      R"("first_difference":"0x00000123","differing_bytes":2,"duration_s":1.0})")));
  EXPECT_EQ(job.code, cli::kExitVerifyMismatch);
  EXPECT_EQ(cli::ResultText(job), "VerifyMismatch at 0x00000123 (2 bytes)");
  cli::JobState lost;
  // A code outside the exit codes' range counts as a lost worker.
  cli::ApplyLine(lost, *cli::ParseJsonLine(R"({"event":"result","code":1e9})"));
  // 1e9 still fits a 32-bit integer, so what turns it away is the range of the exit codes and not
  // a failed conversion.
  EXPECT_EQ(lost.code, cli::kExitWorkerLost);
}

TEST(CliHexImage, OverlappingAndSplitRecordsBecomeSegments) {
  const auto dir = std::filesystem::temp_directory_path() / ("cli_hex_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "t.hex";
  // 0x0100: 4 bytes, 0x0102: 4 bytes overlapping (later wins), a gap, then
  // 0x10000 via an extended linear address.
  std::ofstream(path) << ":040100001122334451\n"
                         ":04010200AABBCCDDEB\n"
                         ":020000040001F9\n"
                         ":0100000055AA\n"
                         ":00000001FF\n";
  std::string error;
  // The temporary stream above was destroyed at the end of its statement, which closed the file,
  // so the reader finds the complete text.
  const auto segments = flashseq::ReadHexSegments(path.string(), &error);
  // Removed before the first ASSERT, so a failed one leaves no directory behind. The segments hold
  // their own bytes and need the file no longer.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(segments) << error;
  ASSERT_EQ(segments->size(), 2u);
  EXPECT_EQ((*segments)[0].address, 0x100u);
  // The first record fills 0x100 to 0x103 with 11 22 33 44. The second starts at 0x102, replaces
  // 33 44 with AA BB and goes on to 0x105, so both merge into one run of six bytes.
  EXPECT_EQ((*segments)[0].bytes, (std::vector<uint8_t>{0x11, 0x22, 0xAA, 0xBB, 0xCC, 0xDD}));
  // The extended linear address record gives the upper 16 bits, here 1, so the data record at
  // offset 0 lands at 0x10000.
  EXPECT_EQ((*segments)[1].address, 0x10000u);

  flashseq::Mismatch m;
  // The bytes read back are one short of the segment. Index 3 holds 00 instead of BB, which gives
  // the first address 0x100 + 3. Index 5 (DD) has no counterpart and counts as a difference too.
  flashseq::CountDifferences((*segments)[0], {0x11, 0x22, 0xAA, 0x00, 0xCC}, &m);
  EXPECT_EQ(m.first_address, 0x103u);
  EXPECT_EQ(m.count, 2u);  // one differs, one is missing
}

}  // namespace
