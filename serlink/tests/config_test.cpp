// Settings from the module ini, the lists, the language and the dialogs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/fake_dialog.h"
#include "platform/profile.h"
#include "platform/serial.h"
#include "platform/temp_dir.h"
#include "serlink/config/dialogs.h"
#include "serlink/config/language.h"
#include "serlink/config/lists.h"
#include "serlink/config/settings.h"
#include "serlink/net/net_driver.h"
#include "serlink/tests/support/pty_pair.h"

namespace serlink::config {
namespace {

namespace fs = std::filesystem;

// Ground for the ini tests: files go into a temporary directory, and gtest builds a new fixture
// for each test, so `probes` starts at 0 and no reading carries over from another test.
class IniFiles : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) { return dir.Write(name, text); }
  // A module ini with an [RS232] protocol section holding `keys`.
  std::string Module(const std::string& keys, const std::string& extra = "") {
    // `keys` lands directly under [RS232], so it must end with a newline or `extra` would run into
    // its last line. `extra` opens its own section, as "[Locale]\n..." does in the language tests.
    return Write("Modul.ini", "[General]\nProtocolToUse=RS232\n[RS232]\n" + keys + extra);
  }
  // Goes through both steps with a fresh state: ReadOnce fills it, then Select gets the ini path
  // again because some settings are read from the ini at that point. Tests that need a second
  // reading keep their own state instead.
  Selection SelectFrom(const std::string& ini) {
    SettingsState state;
    ReadOnce(state, ini, "RS232", probe);
    return Select(state, ini, "RS232");
  }

  plat::testing::TempDir dir{plat::testing::CurrentTestTag()};
  int probes = 0;
  // Answers false for whatever port it is asked about and counts the question, so a test can show
  // that no port was tried.
  PortProbe probe = [this](const std::string&) {
    ++probes;
    return false;
  };
};

// One row of the table. `port`, `baud` and `device` are compared only when `matched` is true; the
// zeros in the other rows are fillers.
struct SelectCase {
  const char* name;
  std::string keys;
  bool matched;
  uint32_t port, baud;
  // Stays empty for a numbered port. A row with a device path expects port 0 and the path here
  // instead.
  std::string device = "";
};
// gtest finds this by argument lookup and prints the row's name in a failure, not the bytes of the
// struct.
void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.name; }

class Selecting : public IniFiles, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(Selecting, PortAndRate) {
  const SelectCase& c = GetParam();
  // NoCOMScan=1 is appended behind the row's keys, so those must end with a newline. It keeps the
  // result independent of the ports of the machine running the test.
  const Selection sel = SelectFrom(Module(c.keys + "NoCOMScan=1\n"));
  EXPECT_EQ(sel.matched, c.matched);
  if (c.matched) {
    EXPECT_EQ(sel.port, c.port);
    EXPECT_EQ(sel.baud, c.baud);
    EXPECT_EQ(sel.device, c.device);
  }
}

// The port text must be upper case "COM" and a number from 1 to 256 without a leading zero, or an
// absolute path. COM256 matches although the unscanned port list ends at COM4, so that list does
// not limit the choice. The rate must stand in BaudList or, without that key, in the default list;
// this holds for paths too, as 1234 shows. The row names become test names, so they must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Config, Selecting,
    ::testing::Values(SelectCase{"com3_38400_default_list", "COM=COM3\nBaud=38400\n", true, 3, 38400},
                      SelectCase{"lower_case_port", "COM=com3\nBaud=38400\n", false, 0, 0},
                      SelectCase{"leading_zero", "COM=COM01\nBaud=9600\n", false, 0, 0},
                      SelectCase{"port_256", "COM=COM256\nBaud=9600\n", true, 256, 9600},
                      SelectCase{"port_257", "COM=COM257\nBaud=9600\n", false, 0, 0},
                      SelectCase{"rate_not_in_list", "COM=COM1\nBaud=57600\nBaudList=9600,19200\n", false, 0, 0},
                      SelectCase{"rate_in_own_list", "COM=COM1\nBaud=19200\nBaudList=9600,19200\n", true, 1, 19200},
                      SelectCase{"115200_is_in_the_default_list", "COM=COM2\nBaud=115200\n", true, 2, 115200},
                      SelectCase{"keys_absent", "", false, 0, 0},
                      SelectCase{"com_empty", "COM=\nBaud=9600\n", false, 0, 0},
                      SelectCase{"by_id_path", "COM=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ-if00-port0\nBaud=19200\n",
                                 true, 0, 19200, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ-if00-port0"},
                      SelectCase{"path_rate_not_in_list", "COM=/dev/ttyUSB0\nBaud=1234\n", false, 0, 0},
                      SelectCase{"relative_path", "COM=dev/ttyUSB0\nBaud=9600\n", false, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(IniFiles, RawLockAndBeepAreReadAtEveryCall) {
  const std::string ini = Module("COM=COM1\nBaud=9600\nRawMode=0\nSendLockTime=150ms\nMessageBeep=2\nNoCOMScan=1\n");
  SettingsState state;
  ReadOnce(state, ini, "RS232", probe);
  Selection sel = Select(state, ini, "RS232");
  EXPECT_FALSE(sel.raw_setting);
  // The digits in front of the unit count, so "150ms" gives 150.
  EXPECT_EQ(sel.send_lock_ms, 150u);
  // MessageBeep=2 turns the beep on, so the value need not be exactly 1.
  EXPECT_TRUE(sel.beep);
  // Both keys change with no ReadOnce in between. The next Select sees the new RawMode, but takes
  // the port from the state, where COM1 still stands.
  plat::WriteProfileString(ini, "RS232", "RawMode", "1");
  plat::WriteProfileString(ini, "RS232", "COM", "COM4");
  sel = Select(state, ini, "RS232");
  EXPECT_TRUE(sel.raw_setting);
  EXPECT_EQ(sel.port, 1u);  // the port was read once
}

TEST_F(IniFiles, DefaultsWhenKeysAreAbsent) {
  const Selection sel = SelectFrom(Module("NoCOMScan=1\n"));
  EXPECT_TRUE(sel.raw_setting);
  EXPECT_EQ(sel.send_lock_ms, 0u);
  EXPECT_FALSE(sel.beep);
}

TEST_F(IniFiles, FirstReadingIsKept) {
  const std::string ini = Module("COM=COM3\nBaud=9600\nNoCOMScan=1\n");
  SettingsState state;
  ReadOnce(state, ini, "RS232", probe);
  plat::WriteProfileString(ini, "RS232", "COM", "COM5");
  plat::WriteProfileString(ini, "RS232", "BaudList", "300");
  // A second reading into a state already filled must leave it alone, though the ini now says COM5
  // and a single rate.
  ReadOnce(state, ini, "RS232", probe);
  EXPECT_EQ(state.com_text, "COM3");
  EXPECT_EQ(Select(state, ini, "RS232").port, 3u);
  // Five is the length of the default rate list; had BaudList=300 been taken, the size would be 1.
  EXPECT_EQ(state.baud_list.size(), 5u);
}

TEST_F(IniFiles, PortListSources) {
  // Two states are needed, because a state keeps its first reading and would ignore the second
  // ini.
  SettingsState fixed, listed;
  ReadOnce(fixed, Module("NoCOMScan=1\n"), "RS232", probe);
  EXPECT_EQ(fixed.port_list, (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4"}));
  ReadOnce(listed, Module("COMList=COM7 , COM12\nNoCOMScan=1\n"), "RS232", probe);
  // The blanks around the comma are not part of the names.
  EXPECT_EQ(listed.port_list, (std::vector<std::string>{"COM7", "COM12"}));
  EXPECT_EQ(probes, 0);  // no port was opened
}

// A child process that holds `device` open and locked, as another program
// would, until the parent closes the pipe.
class ForeignHolder {
 public:
  // The parent blocks until the child has reported '1' or '0', so once held() is true the lock is
  // already in place and the test needs no sleep.
  explicit ForeignHolder(const std::string& device) {
    int ready[2], release[2];
    // On failure the members keep their defaults: held() is false and the destructor has nothing
    // to close or wait for.
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(release[1]);  // else the read below never sees the parent's close
      ::close(ready[0]);
      // O_NOCTTY keeps the terminal from becoming the child's controlling terminal.
      const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
      // LOCK_NB makes a taken lock fail at once. A blocking call would leave the parent waiting
      // for the answer byte.
      const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
      // _exit skips the exit handlers and the buffered output the child inherited from the test
      // program, which would otherwise run or print twice.
      if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
      char c;
      // The parent never writes here; the read returns 0 when it closes its end. Until then the
      // child keeps the device open and locked, and its exit releases both.
      while (::read(release[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char c = '0';
    // If the child dies before answering, the read returns 0, since the parent has closed its own
    // write end, and held_ stays false.
    held_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == '1';
    ::close(ready[0]);
  }
  ~ForeignHolder() {
    // The close must come before waitpid: the child leaves its loop only at the end of the pipe,
    // so waiting first would hang forever.
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

// The scan only looks. A port that another process holds is not offered, and
// no port is opened at all: opening a serial device can raise its modem
// lines and closing drops them, which resets a board on a port nobody chose.
// A pseudo-terminal has no modem lines to compare, so the proof is that the
// device node never sees an open (inotify), and that its settings stay.
TEST_F(IniFiles, ScanLooksWithoutOpeningOrReconfiguring) {
  serlink::testing::PtyPair free_line, held_line;
  // The child opens its slave before the inotify watches exist and keeps it open until the test
  // ends, so neither its open nor its close counts as an event of the scan.
  ForeignHolder holder(held_line.slave_path());
  ASSERT_TRUE(holder.held());

  // Settings nobody here would choose; the master side reads and writes the
  // slave's settings without opening it.
  termios before{};
  ASSERT_EQ(::tcgetattr(free_line.master_fd(), &before), 0);
  ::cfsetspeed(&before, B4800);
  // Parity and two stop bits at 4800 baud differ from the usual defaults, so a reset of the line
  // would show in the comparison below.
  before.c_cflag |= PARENB | CSTOPB;
  ASSERT_EQ(::tcsetattr(free_line.master_fd(), TCSANOW, &before), 0);
  // Read back because the driver may adjust what it was given; the later comparison needs the
  // settings as they are really stored.
  ASSERT_EQ(::tcgetattr(free_line.master_fd(), &before), 0);
  termios held_before{};
  ASSERT_EQ(::tcgetattr(held_line.master_fd(), &held_before), 0);

  // With IN_NONBLOCK a read on an empty queue fails at once instead of blocking, and `events`
  // turns that into 0.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, free_line.slave_path().c_str(), IN_OPEN | IN_CLOSE | IN_ATTRIB), 0);
  ASSERT_GE(::inotify_add_watch(watch, held_line.slave_path().c_str(), IN_OPEN | IN_CLOSE | IN_ATTRIB), 0);
  // Returns bytes read, not a number of events; only zero or more than zero matters. Reading also
  // empties the queue, so a later call reports what happened since.
  auto events = [watch] {
    alignas(inotify_event) char buffer[4096];
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    return n > 0 ? n : 0;
  };

  ::setenv("FIRMLIFT_COM_MAP",
           ("COM201=" + free_line.slave_path() + ";COM202=" + held_line.slave_path() + ";COM203=/nonexistent/tty")
               .c_str(),
           1);
  SettingsState state;
  // No probe is passed, unlike in the other tests, so the scan uses its own way of looking at
  // ports, which is what is tested here.
  ReadOnce(state, Module("NoCOMScan=0\n"), "RS232");
  ::unsetenv("FIRMLIFT_COM_MAP");

  const auto& list = state.port_list;
  EXPECT_NE(std::find(list.begin(), list.end(), "COM201"), list.end());
  EXPECT_EQ(std::find(list.begin(), list.end(), "COM202"), list.end()) << "a port another process holds";
  EXPECT_EQ(std::find(list.begin(), list.end(), "COM203"), list.end()) << "a port without a device";
  // The order is by number, not by text: COM9 comes before COM10, which a plain string comparison
  // would turn round. substr(3) skips "COM".
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    return std::stoi(a.substr(3)) < std::stoi(b.substr(3));
  }));

  // Must be asked before the test opens the slave itself further down, as that open raises events
  // too.
  EXPECT_EQ(events(), 0) << "the scan opened a port";
  termios after{}, held_after{};
  ASSERT_EQ(::tcgetattr(free_line.master_fd(), &after), 0);
  ASSERT_EQ(::tcgetattr(held_line.master_fd(), &held_after), 0);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the scan changed a free port's settings";
  EXPECT_EQ(std::memcmp(&held_before, &held_after, sizeof held_before), 0);

  // The watch does see an open, so the silence above means something.
  const int fd = ::open(free_line.slave_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_GT(events(), 0);
  ::close(watch);
}

// The link's code for a port that did not open says nothing about why; the
// user is told in a box, once, with the process that holds the port.
TEST_F(IniFiles, ABusyPortTellsTheUserWhoHoldsIt) {
  plat::RecordingDialogHost user;
  serlink::testing::PtyPair line;
  ForeignHolder holder(line.slave_path());
  ASSERT_TRUE(holder.held());
  ::setenv("FIRMLIFT_COM_MAP", ("COM201=" + line.slave_path()).c_str(), 1);
  // The host has to be in place before Initialize, which shows the box while it fails.
  plat::RegisterDialogHost(&user);
  LinkProcedure link;
  LinkSettings settings;
  // Reaches the held line through the COM201 entry of the map set above.
  settings.port = 201;
  EXPECT_EQ(link.Initialize(settings), link_result::kSetupFailed);
  // Comes before the first ASSERT below, which may leave the test early; the registered pointer
  // must not outlive `user`.
  plat::RegisterDialogHost(nullptr);
  ::unsetenv("FIRMLIFT_COM_MAP");
  const std::vector<std::string> shown = user.Shown();
  // An ASSERT, because the lines below index shown[0]. One entry also proves that the user was not
  // told twice.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("in use by another program"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("process " + std::to_string(holder.pid())), std::string::npos) << shown[0];
}

// The rate the list accepts but the link refuses fails the initialisation.
TEST_F(IniFiles, Rate115200IsSelectedButTheLinkRefusesIt) {
  const Selection sel = SelectFrom(Module("COM=COM2\nBaud=115200\nNoCOMScan=1\n"));
  ASSERT_TRUE(sel.matched);
  LinkProcedure link;
  NetDriver net(link);
  // Only the rate is carried over; the port keeps the NetSettings default of 2, the same as the
  // COM2 in the ini.
  net.settings().baud = sel.baud;
  EXPECT_EQ(net.Initialize(0x80, nullptr), net_result::kFailed);
}

TEST(Lists, SplitCutAndBound) {
  EXPECT_EQ(SplitList("9600, 19200,,38400 "), (std::vector<std::string>{"9600", "19200", "38400"}));
  // Entries are cut to nine characters: "COM1234567890" becomes "COM123456".
  EXPECT_EQ(SplitList("COM1234567890,COM2"), (std::vector<std::string>{"COM123456", "COM2"}));
  EXPECT_TRUE(SplitList(" , ").empty());
  std::string many;
  // Produces "0,1,...,299,". The list keeps the first 254 entries, so its last one is "253" and
  // the rest is dropped.
  for (int i = 0; i < 300; ++i) many += std::to_string(i) + ",";
  const auto list = SplitList(many);
  ASSERT_EQ(list.size(), 254u);
  EXPECT_EQ(list.back(), "253");
}

TEST(Lists, DecimalValueStopsAtTheFirstNonDigit) {
  EXPECT_EQ(DecimalValue("150ms"), 150u);
  EXPECT_EQ(DecimalValue("x1"), 0u);
  EXPECT_EQ(DecimalValue(""), 0u);
  // 99999999999 does not fit into 32 bits; the result stops at the largest value instead of
  // wrapping round.
  EXPECT_EQ(DecimalValue("99999999999"), 0xFFFFFFFFu);
}

struct LanguageCase {
  const char* name;
  std::string locale;        // [Locale] section of the module ini
  // A complete file with its own section header, whereas `locale` holds only the keys, as the test
  // adds their header.
  std::string other_ini;     // written as "Other.ini" next to it, when not empty
  const char* title;         // of the settings dialog
};
void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

class Languages : public IniFiles, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(Languages, ChooseTheDialogTexts) {
  const LanguageCase& c = GetParam();
  ::setenv("LC_ALL", "C", 1);  // system default: not German
  // Written into the directory of the module ini, since CfgFile names it without a path.
  if (!c.other_ini.empty()) Write("Other.ini", c.other_ini);
  const std::string ini = Module("", "[Locale]\n" + c.locale);
  const Language lang = DetermineLanguage(ini);
  EXPECT_EQ(SettingsForm(SettingsState{}, lang).title, c.title);
  ::unsetenv("LC_ALL");
}

// Country 49 selects German and 1 English; 33 falls back to the system language, which LC_ALL=C
// makes English here. CfgFile decides only when the module ini has no Country of its own. \xFC is
// the u umlaut as a single Latin-1 byte, so the titles are not UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Config, Languages,
    ::testing::Values(LanguageCase{"country_49", "Country=49\n", "", "Netzwerkeinstellungen f\xFCr RS232"},
                      LanguageCase{"country_1", "Country=1\n", "", "Network settings for RS232"},
                      LanguageCase{"other_country_is_system", "Country=33\n", "", "Network settings for RS232"},
                      LanguageCase{"cfg_file_beside_module_ini", "CfgFile=Other.ini\n", "[Locale]\nCountry=49\n",
                                   "Netzwerkeinstellungen f\xFCr RS232"},
                      LanguageCase{"country_wins_over_cfg_file", "Country=1\nCfgFile=Other.ini\n",
                                   "[Locale]\nCountry=49\n", "Network settings for RS232"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Language, ResourceNumbersShiftByLanguage) {
  const Language german{kGerman}, english{kEnglish};
  EXPECT_EQ(german.Shift(kSettingsDialog), 25500);
  EXPECT_EQ(english.Shift(kSettingsDialog), 26500);
  // A number outside the shifted range comes back unchanged.
  EXPECT_EQ(german.Shift(4999), 4999);
  EXPECT_EQ(ResourceString(german.Shift(kNodeCaption)), "Auswahl Zielknoten");
  EXPECT_EQ(ResourceString(english.Shift(kNodeCaption)), "Select target node");
}

// The user at the dialog.
class ScriptedUser : public plat::DialogHost {
 public:
  plat::Answer ShowMessage(const std::string& text, const std::string& caption, plat::Buttons,
                           plat::Icon icon) override {
    last_text = text;
    last_caption = caption;
    last_icon = icon;
    return plat::Answer::Ok;
  }
  bool ShowForm(plat::DialogForm& form) override {
    // Copied before the choices go in, so `shown` holds the form as it opened, not as the user
    // left it.
    shown = form;
    // An id the form does not contain is skipped. The values are written even when `confirm` is
    // false, so the dialog code itself has to ignore them on cancel.
    for (auto& [id, value] : choices)
      if (plat::DialogField* f = form.Find(id)) f->value = value;
    return confirm;
  }
  std::vector<std::pair<std::string, std::string>> choices;
  bool confirm = true;
  plat::DialogForm shown;
  std::string last_text, last_caption;
  plat::Icon last_icon = plat::Icon::None;
};

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override { plat::RegisterDialogHost(&user); }
  // Runs before the fixture and its `user` are destroyed, so no pointer to a dead host stays
  // registered.
  void TearDown() override { plat::RegisterDialogHost(nullptr); }
  ScriptedUser user;
  // Filled by position, so a new member in the middle of SettingsState would shift these values.
  // "192" is deliberately no complete rate: it shows how the dialog picks an entry by its
  // beginning.
  SettingsState state{true, "COM2", "192", 1, "1", {"COM1", "COM2", "COM3"}, {"9600", "19200", "38400"}, };
};

TEST_F(Dialogs, OpensWithCurrentSelectionsAndExtendedChoice) {
  user.confirm = false;
  EXPECT_FALSE(RunSettingsDialog(state, Language{kEnglish}));
  plat::DialogForm& f = user.shown;
  EXPECT_EQ(f.ok_text, "&OK");
  EXPECT_EQ(f.cancel_text, "&Cancel");
  EXPECT_EQ(f.Find(kPortCombo)->options, state.port_list);
  EXPECT_EQ(f.Find(kPortCombo)->value, "COM2");
  EXPECT_EQ(f.Find(kBaudCombo)->value, "19200");  // the first that begins with "192"
  // Stops the test on null, because the next line dereferences the field.
  ASSERT_NE(f.Find(kRawCheck), nullptr);
  EXPECT_EQ(f.Find(kRawCheck)->value, "1");
  EXPECT_EQ(state.com_text, "COM2");  // cancel changes nothing
}

TEST_F(Dialogs, OkTakesTheSelectionsAndTheRawChoice) {
  // "typed" is not among the rates offered, so OK takes over the port and the raw choice but
  // leaves the rate text as it was.
  user.choices = {{kPortCombo, "COM3"}, {kBaudCombo, "typed"}, {kRawCheck, "0"}};
  EXPECT_TRUE(RunSettingsDialog(state, Language{kGerman}));
  EXPECT_EQ(user.shown.cancel_text, "&Abbrechen");
  EXPECT_EQ(state.com_text, "COM3");
  EXPECT_EQ(state.baud_text, "192");  // no list entry selected: unchanged
  EXPECT_EQ(state.raw_text, "0");
}

TEST_F(Dialogs, WithoutExtendedConfigurationTheRawChoiceIsHidden) {
  // Set before the dialog runs, because the form is built from the state at that moment; the
  // fixture starts with 1.
  state.ext_configuration = 0;
  user.confirm = false;
  RunSettingsDialog(state, Language{kEnglish});
  EXPECT_EQ(user.shown.Find(kRawCheck), nullptr);
  EXPECT_EQ(user.shown.Find(kExtendedGroup), nullptr);
}

TEST_F(Dialogs, NodeInfoExplainsThePointToPointLink) {
  ShowNodeInfo(Language{kGerman});
  EXPECT_EQ(user.last_caption, "Auswahl Zielknoten");
  // rfind with position 0 matches only at the start, so this checks the opening words to the
  // letter and leaves the rest of the text free.
  EXPECT_EQ(user.last_text.rfind("Bei einer seriellen Punkt- zu Punk-Verbindung", 0), 0u);
  EXPECT_EQ(user.last_icon, plat::Icon::Information);
}

}  // namespace
}  // namespace serlink::config
