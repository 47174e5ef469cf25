/*
 * Runs real Tlogger objects against a temporary folder and reads back the log, archives and
 * message boxes they leave. A fixed clock and an adjustable free-space figure make the lines
 * predictable. Most tests put the logger in an inner scope, because its destruction writes the
 * queued entries and the stop lines; the file is read after that. Where a test changes conditions
 * midway, it calls flush first, so that earlier entries are handled under the old ones.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialog.h"
#include "platform/paths.h"
#include "support/tools/exception_hooks.h"
#include "support/tools/log_files.h"
#include "support/tools/logger.h"
#include "test_files.h"

namespace support {
namespace {

namespace fs = std::filesystem;
using support_test::CrLfLines;
using support_test::MakeTempDir;
using support_test::ReadText;

// The fixture's fixed clock value as the log writes it.
const char kStamp[] = "2009-03-17 14:02:51:417";

// Field `n` (0-based) of a log line.
std::string Field(const std::string& line, int n) {
  size_t at = 0;
  // For "a;b;c;" and n = 1 the start moves to 2 and the result is "b". The line must have at least
  // n separators: a failed find gives npos, and npos + 1 is 0, which restarts at the front.
  for (int i = 0; i < n; ++i) at = line.find(';', at) + 1;
  return line.substr(at, line.find(';', at) - at);
}

std::vector<std::string> LinesOfType(const std::vector<std::string>& lines, const std::string& type) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    // The version header has no separator; without this test Field would return the whole header
    // as its type.
    if (line.find(';') != std::string::npos && Field(line, 1) == type) out.push_back(line);
  }
  return out;
}

// Content of the single entry of a zip archive.
std::string ZipEntry(const std::string& archive, const std::string& name) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  // This marker keeps a missing archive apart from an empty or missing entry, which both give
  // empty text.
  if (!zip) return "<no archive>";
  std::string text;
  if (zip_file_t* file = zip_fopen(zip, name.c_str(), 0)) {
    char buffer[65536];
    zip_int64_t n = 0;
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    zip_fclose(file);
  }
  zip_close(zip);
  return text;
}

// Supplies a folder of its own, the log path in it and ready-made options; tests change single
// options before they start a logger.
class Logging : public ::testing::Test {
 protected:
  logger_options Options(std::vector<std::string> args = {}) {
    logger_options o;
    o.args = std::move(args);
    o.program_base = "Firmlift";
    o.product_version = "1.0";
    o.file_version = "1.0.0.1";
    o.fixed_folder = dir_;
    o.clock = [] { return log_time{2009, 3, 17, 14, 2, 51, 417}; };
    // Reads free_ at the time of each call, so a test can change the space while a logger is
    // running.
    o.free_space = [this](const std::string&) { return std::optional<uint64_t>(free_.load()); };
    // Off by default, so that exceptions are logged only where a test passes them in; the hook
    // tests turn it on.
    o.install_hooks = false;
    return o;
  }
  std::string LogFile() const { return dir_ + "Firmlift.log"; }
  std::vector<std::string> Lines() const { return CrLfLines(ReadText(LogFile())); }
  void WriteLogFile(const std::string& text) const { std::ofstream(LogFile(), std::ios::binary) << text; }

  std::string dir_ = MakeTempDir("log");
  // Atomic because the logger may ask for the space on another thread while the test changes it.
  std::atomic<uint64_t> free_{10ull << 30};  // 10 GB
};

TEST_F(Logging, FileReadsAsTheLineFormat) {
  {
    Tlogger logger(Options());
    logger.log_info("", "TfmFirmlift.FormShow");
    logger.log_info("ctx", "a;b\r\nc");
    logger.log_assertion("log_tool Row 9", "");
  }
  const std::string cwd = plat::CurrentDir();
  const std::string free = "Free disk space on " + cwd + " = 10.000 GB";
  // The free-space line comes after the start line but before the stop line. "a;b\r\nc" arrives as
  // "abc", so an entry cannot break the line format.
  const std::vector<std::string> expected = {
      "Logfileversion = 1.1",
      std::string(kStamp) + ";0;;**** Start Firmlift 1.0.0.1 ****;;0;;",
      std::string(kStamp) + ";0;;" + free + ";;0;;",
      std::string(kStamp) + ";0;;TfmFirmlift.FormShow;;0;;",
      std::string(kStamp) + ";0;ctx;abc;;0;;",
      std::string(kStamp) + ";1;log_tool Row 9;;;0;;",
      std::string(kStamp) + ";0;;" + free + ";;0;;",
      std::string(kStamp) + ";0;;**** Stop Firmlift 1.0.0.1 ****;;0;;",
  };
  EXPECT_EQ(Lines(), expected);
  // The split lines no longer show their ends, so the raw text is checked too: 20 characters of
  // header plus CR and LF make 22.
  EXPECT_EQ(ReadText(LogFile()).substr(0, 22), "Logfileversion = 1.1\r\n");
}

TEST_F(Logging, CommunicationAndProcedureLinesNeedTheirSwitches) {
  {
    // Without switches, communication and procedure calls leave no line and the context text is
    // empty.
    Tlogger plain(Options());
    plain.log_communication("", "comm");
    plain.log_start_proc();
    EXPECT_EQ(plain.context_text(), "");
  }
  EXPECT_EQ(ReadText(LogFile()).find("comm"), std::string::npos);
  EXPECT_EQ(ReadText(LogFile()).find("Start proc"), std::string::npos);
  {
    // This logger continues the same file, whose header matches, so the checks above had to read
    // it first.
    Tlogger traced(Options({"/debug_all"}));
    traced.log_communication("", "comm");
    traced.log_start_proc();
    traced.log_stop_proc();
    const std::string context = traced.context_text();
    EXPECT_EQ(context.rfind("ThreadId = ", 0), 0u) << context;
    EXPECT_NE(context.find("logger_test"), std::string::npos) << context;
  }
  const auto lines = Lines();
  bool comm = false, start = false, stop = false;
  for (const auto& line : lines) {
    comm |= line.find(";comm;") != std::string::npos;
    // The unit field has to name the calling source file, not one of the logger's own.
    if (line.find(";>>>> Start proc;") != std::string::npos) start = Field(line, 2).rfind("logger_test ", 0) == 0;
    stop |= line.find(";****Stop proc >>>>;") != std::string::npos;
  }
  EXPECT_TRUE(comm && start && stop);
}

TEST_F(Logging, NoDebugCreatesNoFolder) {
  const std::string folder = dir_ + "never/";
  logger_options o = Options({"/No_Debug"});
  // The folder does not exist yet, and a logger switched off must not create it.
  o.fixed_folder = folder;
  {
    Tlogger logger(std::move(o));
    EXPECT_FALSE(logger.active());
    logger.log_info("", "x");
    logger.log_exception("", "y");
    // flush has to return true here: an inactive logger has no entries to wait for.
    EXPECT_FALSE(logger.flush(100) == false);
  }
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(Logging, DefaultFolderIsBelowTheStateFolder) {
  logger_options o = Options();
  // An empty fixed folder selects the default path, built from the state folder, program name and
  // product version.
  o.fixed_folder.clear();
  const std::string expected = plat::StateDir() + "Plant Watch/Firmlift/1.0/log/Firmlift.log";
  {
    Tlogger logger(std::move(o));
    EXPECT_EQ(logger.log_file_path(), expected);
    ASSERT_TRUE(logger.flush(10000));
  }
  EXPECT_EQ(ReadText(expected).rfind("Logfileversion = 1.1\r\n", 0), 0u);
  // Confirms that the state folder is the one the environment names. XDG_STATE_HOME must be set,
  // because a std::string cannot be made from a null pointer.
  EXPECT_EQ(expected.rfind(std::string(std::getenv("XDG_STATE_HOME")), 0), 0u);
}

struct header_case {
  const char* name;
  const char* content;  // nullptr: no file
  bool archived;
};

class LogHeader : public Logging, public ::testing::WithParamInterface<header_case> {};

TEST_P(LogHeader, MismatchArchivesAndResets) {
  const header_case& c = GetParam();
  // A null content means that no log file exists before the start, which differs from an empty
  // one.
  if (c.content) WriteLogFile(c.content);
  {
    Tlogger logger(Options());
    ASSERT_TRUE(logger.flush(10000));
  }
  const auto lines = Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Logfileversion = 1.1");
  EXPECT_EQ(fs::exists(dir_ + "Firmlift.zip"), c.archived);
  if (c.archived) {
    // The old file is archived whole, with its wrong header, and the log starts again with the
    // right one.
    EXPECT_EQ(ZipEntry(dir_ + "Firmlift.zip", "Firmlift.log"), c.content);
  }
  if (c.content && !c.archived) {
    // A matching file is continued: the old text is still at its front.
    EXPECT_EQ(ReadText(LogFile()).rfind(c.content, 0), 0u);
  }
}

// The first line has to match exactly, so one trailing blank is enough to archive the file. An
// empty file counts as a mismatch as well, while a missing one leaves nothing to archive.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogHeader,
    ::testing::Values(header_case{"no_file", nullptr, false},
                      header_case{"older_version", "Logfileversion = 1.0\r\nold\r\n", true},
                      header_case{"trailing_blank", "Logfileversion = 1.1 \r\nold\r\n", true},
                      header_case{"empty_file", "", true},
                      header_case{"matching", "Logfileversion = 1.1\r\nkept\r\n", false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Logging, ArchiveNamesCountUpAndUnusableFacilityLeavesReservedFile) {
  // Occupies the first archive name, so the next one tried is Firmlift0.zip.
  std::ofstream(dir_ + "Firmlift.zip") << "taken";
  WriteLogFile("bad header\r\n");
  logger_options o = Options();
  // With no usable archiver the chosen name stays behind as an empty file, and the log is reset
  // all the same.
  o.archive_usable = false;
  { Tlogger logger(std::move(o)); }
  EXPECT_TRUE(fs::exists(dir_ + "Firmlift0.zip"));
  EXPECT_EQ(fs::file_size(dir_ + "Firmlift0.zip"), 0u);
  EXPECT_EQ(Lines()[0], "Logfileversion = 1.1");
}

struct rotation_case {
  uint64_t size;
  bool rotated_before_first_line;
};

TEST_F(Logging, RotationExactlyAtTheLimit) {
  // At exactly kRotationSize the file is archived before the start line is written. One byte less
  // lets that line in, which takes the file over the limit, so the next line triggers the
  // rotation.
  for (const rotation_case c : {rotation_case{kRotationSize, true}, rotation_case{kRotationSize - 1, false}}) {
    SCOPED_TRACE(c.size);
    // Both rounds expect the archive to be called Firmlift.zip, so the one from the first round
    // has to go.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::string content = "Logfileversion = 1.1\r\n";
    content.resize(c.size, 'x');
    WriteLogFile(content);
    {
      Tlogger logger(Options());
      ASSERT_TRUE(logger.flush(20000));
    }
    const std::string archived = ZipEntry(dir_ + "Firmlift.zip", "Firmlift.log");
    const auto lines = Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Logfileversion = 1.1");
    if (c.rotated_before_first_line) {
      // Nothing was added before the rotation, so the archive equals the prepared file.
      EXPECT_EQ(archived, content);
      EXPECT_NE(lines[1].find("**** Start Firmlift"), std::string::npos);
    } else {
      // The first line still went into the old file; the next one rotated it.
      ASSERT_EQ(archived.size() > c.size, true);
      EXPECT_NE(archived.find("**** Start Firmlift"), std::string::npos);
      EXPECT_NE(lines[1].find("Free disk space"), std::string::npos);
    }
  }
}

struct prune_case {
  const char* name;
  int other_files;          // besides the log file
  const char* oldest_name;  // the oldest of them
  bool oldest_deleted;
};

class Pruning : public Logging, public ::testing::WithParamInterface<prune_case> {};

TEST_P(Pruning, OnlyOldZipBeyondElevenFiles) {
  const prune_case& c = GetParam();
  const auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < c.other_files; ++i) {
    // File 0 gets the name under test; the others are Firmlift101.zip and up, clear of the names
    // the logger tries first.
    const std::string name = i == 0 ? c.oldest_name : "Firmlift" + std::to_string(100 + i) + ".zip";
    std::ofstream(dir_ + name) << "old";
    // File 0 is 100 hours old and each later one an hour younger, so the name under test is the
    // oldest.
    fs::last_write_time(dir_ + name, now - std::chrono::hours(100 - i));
  }
  std::string content = "Logfileversion = 1.1\r\n";
  // A log of full size makes the logger rotate at its first line, and with that prune the folder.
  content.resize(kRotationSize, 'x');
  WriteLogFile(content);
  {
    Tlogger logger(Options());
    ASSERT_TRUE(logger.flush(20000));
  }
  EXPECT_EQ(fs::exists(dir_ + c.oldest_name), !c.oldest_deleted);
  // Pruned files are moved to the trash rather than erased. XDG_DATA_HOME has to be set for this
  // path.
  const std::string trash = std::string(std::getenv("XDG_DATA_HOME")) + "/Trash/files/";
  if (c.oldest_deleted) {
    EXPECT_TRUE(fs::exists(trash + c.oldest_name));
  }
  // The others are all still there.
  for (int i = 1; i < c.other_files; ++i) EXPECT_TRUE(fs::exists(dir_ + "Firmlift" + std::to_string(100 + i) + ".zip"));
}

// Ten other files and the log make 11, and nothing goes. Eleven others make 12, and the oldest
// goes, provided its name ends in lower-case ".zip". If it does not, no younger archive is taken
// in its place.
INSTANTIATE_TEST_SUITE_P(Cases, Pruning,
                         ::testing::Values(prune_case{"eleven_files", 10, "a.zip", false},
                                           prune_case{"twelve_files", 11, "a.zip", true},
                                           prune_case{"twelve_oldest_not_zip", 11, "a.txt", false},
                                           prune_case{"twelve_upper_case_zip", 11, "a.ZIP", false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Logging, FreeSpaceRuleDropsLinesButFinalFlushWritesAll) {
  // Exactly the minimum is still too little: the start line and "dropped" are both discarded.
  free_ = kMinFreeSpace;
  {
    Tlogger logger(Options());
    logger.log_info("", "dropped");
    // Without this flush the entry might still be queued when the space is raised, and would then
    // be written.
    ASSERT_TRUE(logger.flush(10000));
    free_ = kMinFreeSpace + 100000;
    logger.log_info("", "kept");
    ASSERT_TRUE(logger.flush(10000));
    // Stays at 0 until the logger is destroyed, so the stop line below shows that the final flush
    // ignores the limit.
    free_ = 0;
    logger.log_info("", "dropped too");
    ASSERT_TRUE(logger.flush(10000));
  }
  const std::string text = ReadText(LogFile());
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_EQ(text.find("Start Firmlift"), std::string::npos);
  EXPECT_NE(text.find(";kept;"), std::string::npos);
  // The stop entries are written by the final flush, which checks nothing.
  EXPECT_NE(text.find("**** Stop Firmlift"), std::string::npos);
}

TEST_F(Logging, ManyThreadsEveryEntryOnceInEachThreadsOrder) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 3000;
  {
    Tlogger logger(Options());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&logger, t] {
        // Thread 3 logs "t3 0", "t3 1" and so on, which lets the reader tell the threads apart and
        // check their numbering.
        for (int i = 0; i < kPerThread; ++i) logger.log_info("", "t" + std::to_string(t) + " " + std::to_string(i));
      });
    }
    for (auto& thread : threads) thread.join();
    // Destroyed at once: the entries still queued are flushed now.
  }
  // The number expected next from each thread.
  std::vector<int> next(kThreads, 0);
  int total = 0;
  for (const auto& line : Lines()) {
    if (line.find(";t") == std::string::npos) continue;
    const std::string info = Field(line, 3);
    const size_t space = info.find(' ');
    // In "t3 17" the space is at 2, so the thread is "3" and the number 17.
    const int t = std::stoi(info.substr(1, space - 1));
    const int i = std::stoi(info.substr(space + 1));
    // A lost, repeated or reordered entry breaks the count of its thread. The order between
    // threads is left open.
    ASSERT_EQ(i, next[static_cast<size_t>(t)]) << line;
    ++next[static_cast<size_t>(t)];
    ++total;
  }
  // The loop cannot notice entries missing from a thread's end; the total of 24000 does.
  EXPECT_EQ(total, kThreads * kPerThread);
}

exception_facts Facts(const char* class_name, const char* message) {
  exception_facts f;
  f.class_name = class_name;
  f.message = message;
  // Tells the logger that the message is known; the tests here leave the remaining facts at their
  // defaults.
  f.has_message = true;
  return f;
}

TEST_F(Logging, RepetitionCheck) {
  struct step {
    const char* class_name;
    const char* message;
    bool logged;
  };
  // A step is compared with the remembered exception, and one match, class or message, is enough
  // to drop it. The drop also clears the memory, which is why the third "A" is logged again. D
  // differs from C in both, so it passes.
  const step steps[] = {
      {"A", "first", true},
      {"A", "second", false},   // same class: forgotten, not logged
      {"A", "third", true},
      {"B", "THIRD", false},    // same message in another case
      {"C", "x", true},
      {"D", "y", true},
  };
  {
    Tlogger logger(Options());
    for (const auto& s : steps) logger.exception_entry(Facts(s.class_name, s.message), "", "fallback", 3);
  }
  const auto exceptions = LinesOfType(Lines(), "2");
  std::vector<std::string> logged;
  for (const auto& line : exceptions) logged.push_back(Field(line, 6));
  EXPECT_EQ(logged, (std::vector<std::string>{"first", "third", "x", "y"}));
  ASSERT_FALSE(exceptions.empty());
  // The facts hold no source position, so the unit is made from the fallback name and row passed
  // in.
  EXPECT_EQ(Field(exceptions[0], 2), "fallback Row 3");
  EXPECT_EQ(Field(exceptions[0], 4), "A");
  const std::string message = Field(exceptions[0], 3);
  EXPECT_EQ(message.front(), '|');
  // The info text ends with the exception's own message; "|first" is 6 characters long.
  EXPECT_EQ(message.substr(message.size() - 6), "|first");
}

TEST_F(Logging, SuppressedClassesAndUnknownExceptionStep) {
  logger_options o = Options();
  o.allow_restart = true;
  {
    Tlogger logger(std::move(o));
    logger.suppress_class("Quiet");
    // A suppressed class leaves no line at all.
    logger.exception_entry(Facts("Quiet", "q"), "", "", 0);
    logger.unsuppress_class("Quiet");
    // Ignoring is weaker than suppressing: the exception is still logged, but it does not start
    // the unknown-exception step.
    logger.ignore_exception_class("Ignored");
    logger.exception_entry(Facts("Ignored", "i"), "", "", 0);
    logger.exception_entry(Facts("Loud", "l"), "", "", 0);
  }
  const auto lines = Lines();
  const auto exceptions = LinesOfType(lines, "2");
  ASSERT_EQ(exceptions.size(), 2u);
  EXPECT_EQ(Field(exceptions[0], 4), "Ignored");
  EXPECT_EQ(Field(exceptions[1], 4), "Loud");
  // Only the class that is not ignored posts the assertion; no main window
  // exists, so the flag stays and it would come again.
  const auto assertions = LinesOfType(lines, "1");
  ASSERT_EQ(assertions.size(), 1u);
  EXPECT_EQ(Field(assertions[0], 3), "Post unknown exception");
}

TEST_F(Logging, LogExceptionDescribesRememberedOrHandledException) {
  {
    Tlogger logger(Options());
    // No exception is being handled or remembered yet, so the line gets the placeholder class and
    // message.
    logger.log_exception("none", "");
    try {
      throw std::out_of_range("range");
    } catch (...) {
      // Inside the handler the current exception supplies class and message, while the caller's
      // texts fill unit and info. The hooks are off, so the throw itself logged nothing.
      logger.log_exception("handled", "msg");
    }
  }
  const auto exceptions = LinesOfType(Lines(), "2");
  ASSERT_EQ(exceptions.size(), 2u);
  EXPECT_EQ(Field(exceptions[0], 4), "Unkown");
  EXPECT_EQ(Field(exceptions[0], 6), "Unkown exception");
  EXPECT_EQ(Field(exceptions[1], 2), "handled");
  EXPECT_EQ(Field(exceptions[1], 3), "msg");
  EXPECT_EQ(Field(exceptions[1], 4), "std::out_of_range");
  EXPECT_EQ(Field(exceptions[1], 6), "range");
}

TEST_F(Logging, RaiseNotificationAndGuiHandlerLogOnce) {
  logger_options o = Options();
  o.install_hooks = true;
  {
    Tlogger logger(std::move(o));
    try {
      // The raise hook logs this at the throw, before the handler runs.
      throw std::runtime_error("boom");
    } catch (...) {
      handle_gui_exception();  // the same exception again: not logged
    }
    try {
      throw std::logic_error("second");
    } catch (...) {
      handle_gui_exception();
    }
    // File and line become the unit, "file.cpp Row 42", and the expression becomes the info.
    assertion_handler("checked", "file.cpp", 42);
  }
  // The hooks work on the whole process, so the logger has to take them out when it is destroyed.
  EXPECT_FALSE(exception_hooks_installed());
  const auto lines = Lines();
  const auto exceptions = LinesOfType(lines, "2");
  // Two exceptions each passed the raise hook and the GUI handler: four chances, two lines.
  ASSERT_EQ(exceptions.size(), 2u);
  EXPECT_EQ(Field(exceptions[0], 4), "std::runtime_error");
  EXPECT_EQ(Field(exceptions[0], 6), "boom");
  const std::string message = Field(exceptions[0], 3);
  EXPECT_NE(message.find("|Exception std::runtime_error: boom"), std::string::npos) << message;
  EXPECT_NE(Field(exceptions[0], 5), "0");  // raise address
  // With debug information the raise resolves to this file and a line.
  EXPECT_EQ(Field(exceptions[0], 2).rfind("logger_test ", 0), 0u) << Field(exceptions[0], 2);
  EXPECT_EQ(Field(exceptions[1], 4), "std::logic_error");
  const auto assertions = LinesOfType(lines, "1");
  ASSERT_EQ(assertions.size(), 1u);
  EXPECT_EQ(Field(assertions[0], 2), "file.cpp Row 42");
  EXPECT_EQ(Field(assertions[0], 3), "checked");
}

// Stands in for the user at the message box.
class recording_host : public plat::DialogHost {
 public:
  // Answers at once, so the logging call returns without waiting for anyone.
  plat::Answer ShowMessage(const std::string& text, const std::string&, plat::Buttons, plat::Icon icon) override {
    texts.push_back(text);
    icons.push_back(icon);
    return plat::Answer::Ok;
  }
  bool ShowForm(plat::DialogForm&) override { return false; }
  std::vector<std::string> texts;
  std::vector<plat::Icon> icons;
};

TEST_F(Logging, MessagesSwitchShowsAssertionsAndExceptionsOnTheMainThread) {
  recording_host host;
  plat::RegisterDialogHost(&host);
  {
    Tlogger logger(Options({"/MESSAGES"}));
    logger.log_info("", "not shown");
    logger.log_assertion("u", "checked");
    logger.log_exception("", "failed");
    // Joined while the logger still exists. A box belongs to the main thread, so this assertion
    // must not open one.
    std::thread([&logger] { logger.log_assertion("", "from a worker"); }).join();
  }
  // The host is a local object, so it is unregistered before it goes out of scope.
  plat::RegisterDialogHost(nullptr);
  // Four entries, two boxes: the info line and the worker's assertion are left out.
  ASSERT_EQ(host.texts.size(), 2u);
  EXPECT_EQ(host.texts[0], "Log type = ASSERTION\r\n\r\nUnit = u\r\nInfo = checked");
  EXPECT_EQ(host.icons[0], plat::Icon::Warning);
  EXPECT_EQ(host.texts[1],
            "Log type = EXCEPTION\r\n\r\nInfo = failed\r\nEx name = UnkownEx adress = 0\r\nEx msg = Unkown exception");
  EXPECT_EQ(host.icons[1], plat::Icon::Error);
}

void ThrowFatal() { throw std::runtime_error("fatal"); }

// The exception cannot leave: the runtime ends the process through std::terminate.
void EscapeNoexcept() noexcept {
  // The volatile pointer hides the target from the optimizer, so the throw remains a real call out
  // of another function.
  void (*volatile thrower)() = ThrowFatal;
  thrower();
}

TEST_F(Logging, LastChanceHandlerWritesEverythingBeforeTheEnd) {
  // The "fast" style forks and runs the statement in the child at once, so the child writes to
  // this test's folder. The "threadsafe" style would run the test again from the start with its
  // own fixture.
  GTEST_FLAG_SET(death_test_style, "fast");
  logger_options o = Options();
  o.install_hooks = true;
  // The child ends inside the scope, so the logger's destructor does not run; the terminate
  // handler has to write the queue.
  EXPECT_DEATH(
      {
        Tlogger logger(o);
        for (int i = 0; i < 1000; ++i) logger.log_info("", "before the end " + std::to_string(i));
        EscapeNoexcept();
      },
      "");
  const std::string text = ReadText(LogFile());
  // The last of the 1000 queued entries is there, so the handler did not stop partway.
  EXPECT_NE(text.find(";before the end 999;"), std::string::npos);
  EXPECT_NE(text.find("|Exception std::runtime_error: fatal;std::runtime_error;"), std::string::npos);
}

}  // namespace
}  // namespace support
