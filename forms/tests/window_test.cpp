// The service window on the offscreen platform, against the simulated device:
// connecting, a refresh, failure boxes, and no second operation while one waits.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <deque>
#include <fstream>
#include <sstream>

#include "forms/protocol/time_signal.h"
#include "forms/window/trelm_communicator.h"
#include "sim_link.h"

using namespace forms;
using forms_test::SimLink;
using Fault = sim_normal::Fault;

// The font library keeps a cache for the life of the process.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
// Qt's own worker threads (font loading) run in libraries built without the
// race detector, whose locks it cannot see.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  // Each line of the string is one suppression, so the two entries need the line break between
  // them.
  return "race:libQt6Core.so\nrace:libQt6Gui.so\n";
}

namespace {

// The user at the boxes: records what was shown, answers from a script.
class ScriptedUser : public t_user_dialogs {
 public:
  // The title stays empty for the two kinds of box that take none.
  struct Box {
    QString title, text;
  };
  void ShowMessage(QWidget*, const QString& text) override { shown.push_back({QString(), text}); }
  void Message(QWidget*, const QString& text, const QString& title) override { shown.push_back({title, text}); }
  // Recorded before it is answered, so a question appears in the list even when the script has run
  // out.
  bool OkCancel(QWidget*, const QString& text, const QString& title) override {
    shown.push_back({title, text});
    return Next();
  }
  bool AskYesNo(QWidget*, const QString& text) override {
    shown.push_back({QString(), text});
    return Next();
  }
  // Keeps the proposed suffix and filter for the test and returns the prepared path. It adds
  // nothing to the shown boxes, so their count leaves the file dialog out.
  QString SaveFileName(QWidget*, const QString& suffix, const QString& filter) override {
    save_suffix = suffix;
    save_filter = filter;
    return save_as;
  }
  // Takes the answers in order. With none left it says no, so an unexpected question neither
  // blocks the test nor lets the action go ahead.
  bool Next() {
    if (answers.empty()) return false;
    bool a = answers.front();
    answers.pop_front();
    return a;
  }

  std::vector<Box> shown;
  std::deque<bool> answers;
  QString save_as, save_suffix, save_filter;
};

// Drives the real window by mouse clicks while the device and the user are simulated. The link is
// declared before the window, so its server runs and the port name is mapped before the window
// exists, and it outlives the window at the end. The window connects with a client of its own; the
// one inside the link stays unused here.
class Window : public ::testing::Test {
 protected:
  // A process can have only one QApplication, so it is made once and kept. Its arguments are
  // static because Qt holds on to them for as long as the application lives.
  static void SetUpTestSuite() {
    if (QApplication::instance()) return;
    // Qt reads the platform name while the application is constructed, so it has to be set before
    // that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "forms_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }

  void SetUp() override {
    auto user = std::make_unique<ScriptedUser>();
    // The pointer is taken before the window becomes the owner, and it is good only while the
    // window lives.
    user_ = user.get();
    window_ = std::make_unique<TTrelmCommunicator>(nullptr, nullptr, std::move(user), forms_test::TestLimits());
    window_->show();
    window_->ComPort->setEditText(QStringLiteral("Com7"));
  }

  void Click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
  // Connects through the button and then drops the frames of the handshake, so later checks see
  // only the operation under test.
  void ConnectWindow() {
    Click(window_->verbinden);
    ASSERT_EQ(window_->verbunden->text(), QStringLiteral("   Verbunden"));
    link_.device.ClearReceived();
  }
  TTrelmCommunicator& w() { return *window_; }

  SimLink link_;
  ScriptedUser* user_ = nullptr;
  std::unique_ptr<TTrelmCommunicator> window_;
};

}  // namespace

TEST_F(Window, ConnectRefreshAndDisconnect) {
  EXPECT_EQ(w().verbunden->text(), QStringLiteral("   Getrennt"));
  EXPECT_EQ(w().ComRate->currentText(), QStringLiteral("57600"));
  ConnectWindow();
  // The handler runs to its end inside the click, so the fields can be checked straight
  // afterwards.
  Click(w().GetSysInfoBlock);
  EXPECT_EQ(w().softwareversion->text(), QStringLiteral("2.1.7"));
  EXPECT_EQ(w().zeit->text(), QStringLiteral("01.01.2000 00:00:00"));
  EXPECT_EQ(w().speicher->text(), QStringLiteral("2048"));
  EXPECT_EQ(w().speicherfrei->text(), QStringLiteral("1024"));
  EXPECT_EQ(w().baud->text(), QStringLiteral("57600"));
  EXPECT_EQ(w().akku->text(), QStringLiteral("87%"));
  EXPECT_EQ(w().KervoName->text(), QStringLiteral("Kervo Sim"));
  ASSERT_EQ(w().aktsprache->count(), 3);
  EXPECT_EQ(w().aktsprache->currentText(), QStringLiteral("Deutsch"));
  EXPECT_TRUE(w().DebugOutput->toPlainText().contains(QStringLiteral("-- Got extendet system info block")));
  // One refresh asks for the block, then the language count, then the names.
  EXPECT_EQ(link_.Commands(), (std::vector<int>{100, 109, 104}));

  // A baud code the window does not know leaves the edit as it was.
  link_.device.SetSystemInfoByte(16, 3);
  // Codes 0 to 2 have a rate in the window's table. Code 3 writes nothing, so the 57600 of the
  // first refresh stays.
  Click(w().GetSysInfoBlock);
  EXPECT_EQ(w().baud->text(), QStringLiteral("57600"));

  Click(w().trennen);
  EXPECT_EQ(w().verbunden->text(), QStringLiteral("   Getrennt"));
  EXPECT_TRUE(w().softwareversion->text().isEmpty());
  EXPECT_FALSE(w().client().connected());
}

TEST_F(Window, FailuresShowTheirBoxes) {
  ConnectWindow();
  link_.device.AddFault({102, Fault::Kind::Nak, 12});
  // Date and time are valid, so the text passes the parser and the failure comes from the device.
  w().datum->setText(QStringLiteral("01.01.2000"));
  w().uhrzeit->setText(QStringLiteral("00:00:00"));
  Click(w().zeitsetzen);
  ASSERT_EQ(user_->shown.size(), 1u);
  EXPECT_EQ(user_->shown[0].title, QStringLiteral("Zeit setzen"));
  EXPECT_EQ(user_->shown[0].text, QStringLiteral("Zeit leider nicht gesetzt. :-("));
  EXPECT_TRUE(w().DebugOutput->toPlainText().contains(QStringLiteral("COMMAND NOT IMPLEMENTED.")));

  // Ten characters, where a form like AB1234/F0 has nine. The length is rejected before the
  // question whether to write the number.
  w().seriennummer->setText(QStringLiteral("12345 6/D7"));
  Click(w().SerNumSetzen);
  EXPECT_EQ(user_->shown.back().text, QStringLiteral("Länge stimmt nicht!"));
  EXPECT_EQ(user_->shown.back().title, QStringLiteral("Seriennummer setzen"));

  // Out of range for a template: reported, nothing sent.
  link_.device.ClearReceived();
  w().dNummer->setText(QStringLiteral("256"));
  Click(w().GetTemplateButton);
  EXPECT_TRUE(user_->shown.back().text.contains(QStringLiteral("256")));
  EXPECT_TRUE(link_.Commands().empty());

  link_.device.AddFault({101, Fault::Kind::NoReply});
  Click(w().zeitholen);
  // A failed clock read opens no box; the two edits carry the message themselves.
  EXPECT_EQ(w().datum->text(), QStringLiteral("GetTime"));
  EXPECT_EQ(w().uhrzeit->text(), QStringLiteral("nicht OK"));
}

// The unanswered command 100 keeps the click handler waiting. Meanwhile the client's pump runs the
// event loop, so the timer fires inside the running operation and can look at the window and try a
// second click.
TEST_F(Window, NoSecondOperationWhileOneWaits) {
  ConnectWindow();
  link_.device.AddFault({100, Fault::Kind::NoReply});
  bool checked = false, disabled = false, stop_enabled = false;
  // Looks at the window as soon as it sees the operation running.
  QTimer probe;
  probe.setInterval(50);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    // Looks once only, and not before the operation has begun.
    if (checked || !w().busy()) return;
    checked = true;
    disabled = !w().GetSysInfoBlock->isEnabled() && !w().zeitholen->isEnabled();
    stop_enabled = w().btn_stop->isEnabled();
    QTest::mouseClick(w().zeitholen, Qt::LeftButton);  // must not start an exchange
  });
  probe.start();
  Click(w().GetSysInfoBlock);
  EXPECT_TRUE(checked);  // the window processed events while it waited
  EXPECT_TRUE(disabled);
  EXPECT_TRUE(stop_enabled);
  // The controls come back even though the first command failed.
  EXPECT_TRUE(w().GetSysInfoBlock->isEnabled());
  // The refresh goes on with the languages after the block failed, so 109 and 104 still follow.
  EXPECT_EQ(link_.Commands(), (std::vector<int>{100, 109, 104}));  // no 101 among them
}

TEST_F(Window, TimeSignalSavedAsCsvAndQuietWithoutDebug) {
  ConnectWindow();
  QTemporaryDir dir;
  user_->save_as = dir.filePath(QStringLiteral("signal.csv"));
  // The single yes is for the question whether to save the signal.
  user_->answers = {true};
  // The box is switched off before the output is cleared; in the other order a line could still
  // arrive in between.
  w().CBDebug->setChecked(false);
  w().DebugOutput->clear();
  w().dNummer->setText(QStringLiteral("2"));
  Click(w().GetTimeSignalButton);
  EXPECT_EQ(user_->save_suffix, QStringLiteral("csv"));
  EXPECT_EQ(user_->save_filter, QStringLiteral("Zeitsignale (*.csv);;Alle (*.*)"));
  std::ifstream in(user_->save_as.toStdString(), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  // The first line takes 11 characters and the second 34, line ends included, which makes 45.
  EXPECT_EQ(content.str().substr(0, 45), "Nummer:,2\r\nZeitstempel:,01.01.2000 00:02:00\r\n");
  EXPECT_EQ(content.str().find("\r\n0,"), std::string::npos);  // length code 2: no samples
  EXPECT_TRUE(w().DebugOutput->toPlainText().isEmpty());

  // A signal the device does not have: the failure box, no save question.
  user_->shown.clear();
  w().dNummer->setText(QStringLiteral("77"));
  Click(w().GetTimeSignalButton);
  // Exactly one box means that the save question was not asked.
  ASSERT_EQ(user_->shown.size(), 1u);
  EXPECT_EQ(user_->shown[0].text, QStringLiteral("GetTimeSignal war wohl nicht OK!"));
}
