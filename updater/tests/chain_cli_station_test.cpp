// firmlift-cli as a line runs it all shift: a stop by signal that leaves
// results, records and no process or temporary folder behind; a station that
// flashes board after board on each fixture; retries; failures that come at
// once with their cause; and every JSON line checked against the schema in
// docs/production.md.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "chain_boards.h"
#include "chain_program.h"
#include "chain_support.h"
#include "updater/cli/exit_codes.h"
#include "updater/cli/file_hash.h"
#include "updater/cli/json_line.h"
#include "updater/cli/unit_records.h"
#include "platform/serial.h"
#include "sim/normal/normal_device.h"

namespace fs = std::filesystem;

namespace {

using chain::Boards;
using chain::JsonLines;
using cli::JsonObject;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The field table between the schema markers of docs/production.md.
struct FieldRule {
  std::string type;
  bool always = false;
};
using Schema = std::map<std::string, std::map<std::string, FieldRule>>;  // event -> field -> rule

// Turns the Markdown rows between the two markers into rules. A row "| result | port | string |
// always |" loses its first bar, splits at the others into four trimmed cells, and becomes
// schema["result"]["port"] = {"string", true}. A file that cannot be opened gives no rows and no
// error here; the caller has to notice.
Schema ReadSchema() {
  std::ifstream in(std::string(FIRMLIFT_SOURCE_DIR) + "/docs/production.md");
  Schema schema;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (Has(line, "schema:begin")) inside = true;
    else if (Has(line, "schema:end")) inside = false;
    // Rows count only inside the markers and when they begin with a bar and a space. The ruler row
    // under the table head has no such start or holds dashes after a bar, so it drops out here;
    // the head itself is dropped below by its first cell.
    if (!inside || line.rfind("| ", 0) != 0 || Has(line, "|---")) continue;
    std::vector<std::string> cells;
    std::istringstream cols(line.substr(1));
    for (std::string c; std::getline(cols, c, '|');) {
      while (!c.empty() && c.front() == ' ') c.erase(c.begin());
      while (!c.empty() && c.back() == ' ') c.pop_back();
      cells.push_back(c);
    }
    // The fourth cell has to be exactly "always" to make a field mandatory; any other text there
    // leaves it optional. Rows with fewer than four cells are passed over.
    if (cells.size() >= 4 && cells[0] != "event") schema[cells[0]][cells[1]] = {cells[2], cells[3] == "always"};
  }
  // A retry line carries the same fields as a result line, so it shares its rules. The lookup also
  // creates an empty "result" entry when no row was read, which leaves the "*" entry as the sign
  // that a table was found.
  schema["retry"] = schema["result"];
  return schema;
}

// Every line against the schema: a known event, only documented fields of
// the documented kinds, every field that is always there.
void CheckAgainstSchema(const std::vector<JsonObject>& lines) {
  // Static, so the document is read once for the whole test program. A failed ASSERT in here
  // leaves only this function: the calling test goes on with its own checks.
  static const Schema schema = ReadSchema();
  ASSERT_TRUE(schema.count("result") && schema.count("*")) << "no schema table in docs/production.md";
  for (const JsonObject& o : lines) {
    const std::string event = cli::TextField(o, "event");
    ASSERT_TRUE(schema.count(event)) << "undocumented event " << event;
    // A copy, because the rules under "*", which hold for every event, are merged into it. Where
    // both name a field, the rule under "*" wins.
    std::map<std::string, FieldRule> rules = schema.at(event);
    for (const auto& [k, r] : schema.at("*")) rules[k] = r;
    for (const auto& [key, value] : o) {
      ASSERT_TRUE(rules.count(key)) << event << " line has the undocumented field " << key;
      const std::string& type = rules[key].type;
      const auto kind = value.kind;
      EXPECT_TRUE((type == "string" && kind == cli::JsonValue::Kind::kString) ||
                  (type == "number" && kind == cli::JsonValue::Kind::kNumber) ||
                  (type == "bool" && kind == cli::JsonValue::Kind::kBool))
          << event << "." << key << " is no " << type;
      // A line break inside a value is refused too: a reader that takes the output line by line,
      // or prints a value, relies on one line per event.
      if (kind == cli::JsonValue::Kind::kString) {
        EXPECT_EQ(value.text.find_first_of("\r\n"), std::string::npos) << key;
      }
    }
    // The loop above finds fields too many; this one finds fields missing. Both are needed, since
    // an object without any field would pass the first.
    for (const auto& [key, rule] : rules) {
      if (rule.always) {
        EXPECT_TRUE(o.count(key)) << event << " line without " << key;
      }
    }
  }
  // The step line of a step comes before its progress lines.
  std::map<std::string, std::string> step_of;
  // Kept per port, because the lines of several boards are mixed in one output: a step line of
  // COM4 between two progress lines of COM3 must not change what COM3 is compared with.
  for (const JsonObject& o : lines) {
    const std::string event = cli::TextField(o, "event"), port = cli::TextField(o, "port");
    if (event == "step") step_of[port] = cli::TextField(o, "step");
    if (event == "progress") {
      // A port that had no step line yet compares with an empty name, so progress that comes
      // before any step fails as well.
      EXPECT_EQ(cli::TextField(o, "step"), step_of[port]) << "progress before its step";
    }
  }
  // A unit's progress only rises, through the verify to its end; the next
  // unit (or attempt) starts again.
  std::map<std::string, double> progress_of;
  // The last value is forgotten only at a result, a retry or one of three steps. So 40, 90, retry,
  // 10 passes on one port, while 40, 90, 10 fails even if a step such as the verify began in
  // between. Equal values are allowed.
  for (const JsonObject& o : lines) {
    const std::string event = cli::TextField(o, "event"), port = cli::TextField(o, "port");
    const std::string step = cli::TextField(o, "step");
    if (event == "result" || event == "retry" ||
        (event == "step" && (step == "Identify" || step == "Search" || step == "Remove")))
      progress_of.erase(port);
    if (event != "progress") continue;
    const double p = cli::NumberField(o, "progress");
    if (progress_of.count(port)) {
      EXPECT_GE(p, progress_of[port]) << port << " " << step << ": progress went back";
    }
    progress_of[port] = p;
  }
  // Checked before back(), which must not be called on an empty vector. The loops above pass
  // without a single line, so this is also what fails a run that printed nothing.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(cli::TextField(lines.back(), "event"), "summary");
}

// Keeps the order of the output, so that retries[1] in a test is the second retry announced.
std::vector<JsonObject> Events(const std::vector<JsonObject>& lines, const std::string& event) {
  std::vector<JsonObject> out;
  for (const JsonObject& o : lines)
    if (cli::TextField(o, "event") == event) out.push_back(o);
  return out;
}

// Moves on by one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa". The tests use it on the output so far, as a measure of how far a run has come.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Processes running `program` now, each with its command line.
std::map<pid_t, std::string> Running(const fs::path& program) {
  std::map<pid_t, std::string> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::error_code ec;
    // The link gives the real path of the running file, so `program` has to be absolute and free
    // of symbolic links to match. Entries that are no process, have ended or may not be read give
    // an empty path through the error code instead of an exception, and are skipped. What gets
    // past this is a process folder, whose name is a number for stol.
    if (fs::read_symlink(e.path() / "exe", ec) != program) continue;
    std::ifstream in(e.path() / "cmdline");
    std::stringstream text;
    // The kernel separates the arguments by NUL characters, and copying the whole buffer keeps
    // them. The search for a certain worker depends on these separators.
    text << in.rdbuf();
    found[static_cast<pid_t>(std::stol(e.path().filename().string()))] = text.str();
  }
  return found;
}

// What `look` finds, waited for up to 30 s to become empty: the workers of a
// run (and their cleaning up) end a moment after their front end.
std::vector<std::string> WhenSettled(const std::function<std::vector<std::string>()>& look) {
  std::vector<std::string> found = look();
  // 300 sleeps of 100 ms make up the 30 s. The first empty look ends the wait, and after the last
  // round the leftovers are returned, so a comparison with an empty list prints what stayed
  // behind.
  for (int round = 0; round < 300 && !found.empty(); ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    found = look();
  }
  return found;
}

// Front end and workers run from the same executable, so one look finds both. The command line is
// added to the pid to tell in a failure which of them was left.
std::vector<std::string> ProcessesOf(const fs::path& program) {
  return WhenSettled([&] {
    std::vector<std::string> found;
    for (const auto& [pid, cmd] : Running(program)) found.push_back(std::to_string(pid) + " " + cmd);
    return found;
  });
}

// Any entry counts, a file as well as a folder. That works because the tests give the runs this
// directory as their own TMPDIR.
std::vector<std::string> TempFolders(const fs::path& tmp) {
  return WhenSettled([&] {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
    return left;
  });
}

// A longer image, so that a paced board is still programming when the test
// acts.
chain::Image LongImage() {
  chain::Image image;
  // 24 KiB from 0x010000 on, which ends at 0x015FFF.
  image.segments.push_back({0x010000, chain::PatternBytes(24 * 1024, 5)});
  return image;
}

// Gives each test its own program folder, temporary directory, images and records file, so row
// counts and leftovers belong to that test alone. A test builds Boards, runs the program with
// Env(), then looks at the output, the records, the simulated boards and what is left of processes
// and folders, in that order.
class CliStation : public ::testing::Test {
 protected:
  // The path members get their values from their initializers before this body runs, so the image
  // files can be written to them here.
  CliStation() : program_(Name(), false, "firmlift-cli") {
    chain::WriteHex(chain::VersionedImage({1, 0, 0}), hex_);
    chain::WriteHex(LongImage(), long_hex_);
    fs::create_directories(tmp_);
  }
  // Static, as it is called while the fixture is still being built. A running test is needed for
  // current_test_info(), which holds inside a fixture's constructor.
  static std::string Name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
  std::map<std::string, std::string> Env(const Boards& boards) const {
    auto env = boards.Env();
    // Sends the private folders of the workers to tmp_, where TempFolders() looks for leftovers.
    // Without it they would go to the system's directory among those of other programs.
    env["TMPDIR"] = tmp_.string();
    return env;
  }
  // Reads the file anew on each call, without a filter. A file that does not open fails the test
  // and gives no rows, so callers check the number of rows with ASSERT before they index.
  std::vector<cli::UnitRecord> Records() const {
    std::string error;
    const auto records = cli::UnitRecords::Open(records_, &error);
    EXPECT_TRUE(records) << error;
    return records ? records->Query({}, &error) : std::vector<cli::UnitRecord>{};
  }
  fs::path Executable() const { return program_.dir() / "firmlift-cli"; }
  // The last part of every worker log, to say how a worker ended.
  std::string LogEnds() const {
    std::string out;
    for (const auto& e : fs::recursive_directory_iterator(program_.dir() / "home/state")) {
      if (e.path().extension() != ".log") continue;
      std::ifstream in(e.path());
      std::stringstream text;
      text << in.rdbuf();
      const std::string t = text.str();
      // Only the last 800 bytes are kept. A log of 1000 bytes is taken from byte 200, one of 500
      // from byte 0; the comparison keeps the unsigned subtraction from wrapping on a short log.
      out += e.path().string() + ":\n" + t.substr(t.size() > 800 ? t.size() - 800 : 0) + "\n";
    }
    return out;
  }
  // Slows the simulated line. Together with the long image this leaves a test time to see a
  // progress line and act while the board is still being programmed.
  static ksim::SimOptions Paced() {
    ksim::SimOptions o;
    o.pace_baud = 57600;
    return o;
  }
  // Flashing the long image on every board, JSON lines, the test's records.
  std::vector<std::string> LongFlashArgs(const Boards& boards) const {
    // The file is the long image, not hex_, and the records go to the test's own file. The port
    // options of all boards come last.
    std::vector<std::string> args = {"flash", long_hex_, "--no-search", "--json", "--records", records_};
    for (const std::string& a : boards.PortArgs()) args.push_back(a);
    return args;
  }
  // Runs firmlift-cli and sends it `sig` once `ready` holds for its output so
  // far; the run fails the test when that never happened.
  chain::ProgramRun RunAndSignal(const std::vector<std::string>& args, const Boards& boards, int sig,
                                 const std::function<bool(const std::string&)>& ready) {
    // Set only when kill() succeeded: a signal that failed is tried again at the next output, and
    // one that went out is not sent a second time.
    bool sent = false;
    chain::ProgramRun run = program_.Run(args, Env(boards), 400, {}, [&](pid_t pid, const std::string& out) {
      if (!sent && ready(out)) sent = ::kill(pid, sig) == 0;
    });
    // Catches a run that ended before `ready` held. Its later checks would otherwise be about a
    // run that nobody stopped.
    EXPECT_TRUE(sent) << run.out << run.err;
    return run;
  }

  // Declared first, so it is built before the other members and destroyed after them, and their
  // setup and removal run under the watchdog too.
  chain::Watchdog watchdog_{600, "firmlift-cli station test"};
  chain::ScratchProgram program_;
  // This and the paths below are made from program_.dir(), and members are initialized in the
  // order of their declaration. They have to stay below program_.
  fs::path tmp_ = program_.dir() / "tmp";
  std::string hex_ = (program_.dir() / "image.hex").string();
  std::string long_hex_ = (program_.dir() / "long.hex").string();
  std::string records_ = (program_.dir() / "records.sqlite").string();
};

// SIGTERM while two boards program: each gets a result that says it was
// stopped and in which step, then the summary; the boards got the exit
// command; the records hold both; no worker and no private folder is left.
TEST_F(CliStation, SigtermMidRunStopsInOrder) {
  Boards boards(std::vector<ksim::SimOptions>(2, Paced()));
  ASSERT_EQ(boards.error(), "");
  const std::vector<std::string> args = LongFlashArgs(boards);
  const chain::ProgramRun run = RunAndSignal(args, boards, SIGTERM, [](const std::string& out) {
    return Count(out, "\"step\":\"DmProgFlash\",\"progress\"") >= 2;
  });
  EXPECT_EQ(run.exit_code, cli::kExitAborted) << run.out << run.err;
  const auto lines = JsonLines(run.out);
  CheckAgainstSchema(lines);
  const auto results = Events(lines, "result");
  // Stops the test on another count. It also makes sure that there are lines at all before
  // lines.back() is used below.
  ASSERT_EQ(results.size(), 2u) << run.out;
  for (const JsonObject& r : results) {
    EXPECT_EQ(cli::TextField(r, "code_name"), "Aborted");
    EXPECT_EQ(cli::TextField(r, "step"), "DmProgFlash");
    EXPECT_TRUE(Has(cli::TextField(r, "message"), "SIGTERM"));
    EXPECT_GT(cli::NumberField(r, "duration_s"), 0);
  }
  // The exit code, the summary's code and each board's own result have to tell the same story:
  // stopped, not failed.
  EXPECT_TRUE(cli::BoolField(lines.back(), "stopped"));
  EXPECT_EQ(cli::NumberField(lines.back(), "code"), cli::kExitAborted);
  // A stopped board left its flash program: its loader answers again.
  for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(boards.sim(i).WaitForExits(1, 30000)) << i;
  const auto rows = Records();
  ASSERT_EQ(rows.size(), 2u);
  for (const cli::UnitRecord& r : rows) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code_name, "Aborted");
    EXPECT_EQ(r.step, "DmProgFlash");
  }
  // Each of the two looks waits for up to 30 s by itself, so the workers may take a moment to end
  // and to remove their folders.
  EXPECT_EQ(ProcessesOf(Executable()), std::vector<std::string>{});
  EXPECT_EQ(TempFolders(tmp_), std::vector<std::string>{});
}

// A worker killed outright fails alone, with the step it was in and its time;
// its private folder goes all the same. A front end killed outright takes its
// workers with it, and what finished is recorded.
TEST_F(CliStation, KilledWorkerAndKilledFrontEnd) {
  Boards boards(std::vector<ksim::SimOptions>(2, Paced()));
  ASSERT_EQ(boards.error(), "");
  const std::vector<std::string> args = LongFlashArgs(boards);
  // The worker of COM4: the process whose command line holds "worker" and COM4.
  const auto worker_of = [&](const std::string& port) {
    // The NUL characters make this a match of whole arguments: COM4 does not match COM40, and the
    // word "worker" tells the worker from the front end, whose command line may name the port too.
    // They are added as characters, because a NUL written inside a literal would end the string
    // there.
    for (const auto& [pid, cmd] : Running(Executable()))
      if (Has(cmd, std::string("worker") + '\0') && Has(cmd, '\0' + port + '\0')) return pid;
    return static_cast<pid_t>(-1);
  };
  bool killed = false;
  const chain::ProgramRun run = program_.Run(args, Env(boards), 240, {}, [&](pid_t, const std::string& out) {
    // Waits for progress of COM4 itself, so the step it must be reported with is known. The front
    // end's pid is not needed here, as only the worker is to be killed.
    if (!killed && Has(out, "\"port\":\"COM4\",\"step\":\"DmProgFlash\",\"progress\"")) {
      const pid_t w = worker_of("COM4");
      // The test for a positive pid matters: worker_of returns -1 when it finds none, and kill()
      // with -1 signals every process this user may reach. When no worker is found, the next
      // output tries again.
      if (w > 0) killed = ::kill(w, SIGKILL) == 0;
    }
  });
  ASSERT_TRUE(killed) << run.out;
  // One lost board decides the exit code of the whole run, although the other one is flashed to
  // its end.
  EXPECT_EQ(run.exit_code, 6) << run.out << run.err;
  const auto lines = JsonLines(run.out);
  CheckAgainstSchema(lines);
  // Keyed by port, since the results come in the order in which the boards end, not in the order
  // of the ports.
  std::map<std::string, JsonObject> by_port;
  for (const JsonObject& r : Events(lines, "result")) by_port[cli::TextField(r, "port")] = r;
  EXPECT_TRUE(cli::BoolField(by_port["COM3"], "ok")) << run.out;
  EXPECT_EQ(cli::TextField(by_port["COM4"], "code_name"), "WorkerLost");
  EXPECT_EQ(cli::TextField(by_port["COM4"], "step"), "DmProgFlash");
  EXPECT_GT(cli::NumberField(by_port["COM4"], "duration_s"), 0);
  EXPECT_EQ(TempFolders(tmp_), std::vector<std::string>{});

  // Now the front end itself, killed while both program, on fresh boards.
  Boards fresh(std::vector<ksim::SimOptions>(2, Paced()));
  ASSERT_EQ(fresh.error(), "");
  // The returned run is not looked at: a front end ended by SIGKILL cannot write a summary, so its
  // output would not pass the schema check.
  RunAndSignal(LongFlashArgs(fresh), fresh, SIGKILL, [](const std::string& out) {
    return Has(out, "\"port\":\"COM4\",\"step\":\"DmProgFlash\",\"progress\"") &&
           Has(out, "\"port\":\"COM3\",\"step\":\"DmProgFlash\",\"progress\"");
  });
  // Nobody signals these workers. They have to notice by themselves that their front end is gone.
  EXPECT_EQ(ProcessesOf(Executable()), std::vector<std::string>{});
  // The workers stopped in order and removed their private folders.
  EXPECT_EQ(TempFolders(tmp_), std::vector<std::string>{}) << LogEnds();
  // What finished is recorded; the killed run left its units' rows open,
  // each with the step it was in, never half a row.
  const auto rows = Records();
  // Both runs wrote to the same file: two rows of the first run, then two of the second.
  ASSERT_EQ(rows.size(), 4u);
  // The first two rows may come in either order, so the row of COM3 is picked by its port: rows[0]
  // if it is that one, else rows[1].
  EXPECT_EQ(rows[0].port == "COM3" ? rows[0].code_name : rows[1].code_name, "Ok");
  for (size_t i = 2; i < 4; ++i) {
    // Reading the records leaves these rows open. It takes a new start of the program to close
    // them, which a case further down checks.
    EXPECT_EQ(rows[i].state, "open");
    EXPECT_NE(rows[i].step, "");
  }
}

// Two fixtures, three boards each: every board flashed and verified, a
// record per board checked row by row, the boards' flash as the image says.
TEST_F(CliStation, StationRunsBoardAfterBoardAndRecordsEach) {
  constexpr size_t kBoards = 3;
  std::vector<ksim::SimOptions> options(2);
  for (auto& o : options) {
    o.series.devices = kBoards;
    o.series.swap_ms = 1500;
  }
  Boards boards(options);
  ASSERT_EQ(boards.error(), "");
  std::vector<std::string> args = {"station", hex_, "--json", "--verify", "--password", "pw", "--station", "line-7",
                                   "--records", records_};
  for (const std::string& a : boards.PortArgs()) args.push_back(a);
  // Stop once every board is done and both fixtures wait for the next.
  const chain::ProgramRun run = RunAndSignal(args, boards, SIGINT, [&](const std::string& out) {
    return Count(out, "\"event\":\"result\"") >= 2 * kBoards && Count(out, "\"step\":\"Search\"") >= 2 * (kBoards + 1);
  });
  // A station stopped while it waits has nothing unfinished, so the signal gives 0 here and not
  // the code for an aborted run.
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  const auto lines = JsonLines(run.out);
  CheckAgainstSchema(lines);
  EXPECT_EQ(cli::NumberField(lines.back(), "devices"), 2.0 * kBoards);
  EXPECT_EQ(cli::NumberField(lines.back(), "failed"), 0);
  EXPECT_EQ(cli::NumberField(lines.back(), "fixtures"), 2);

  const std::string sha = *cli::FileSha256(hex_);
  const auto rows = Records();
  ASSERT_EQ(rows.size(), 2 * kBoards);
  std::map<std::string, int> per_port;
  std::string previous_start;
  for (const cli::UnitRecord& r : rows) {
    SCOPED_TRACE("record " + std::to_string(r.id));
    ++per_port[r.port];
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.code_name, "Ok");
    EXPECT_EQ(r.station, "line-7");
    EXPECT_EQ(r.job, "flash");
    EXPECT_EQ(r.image_path, hex_);
    EXPECT_EQ(r.image_sha256, sha);
    EXPECT_EQ(r.verify, "ok");
    EXPECT_EQ(r.retries, 0);
    // The step is filled in for a unit that failed or is still open; one that went well has none.
    EXPECT_EQ(r.step, "");
    // Compared as text. This gives the order in time because the timestamps have a fixed width
    // with the largest unit first, as in 2026-01-02T03:04:05.000Z.
    EXPECT_LT(r.started, r.ended);
    EXPECT_GT(r.duration_s, 0);
    EXPECT_TRUE(fs::exists(r.log_file)) << r.log_file;
    EXPECT_EQ(r.log_file.find("firmlift-cli-" + r.port + ".log") != std::string::npos, true) << r.log_file;
  }
  EXPECT_EQ(per_port["COM3"], static_cast<int>(kBoards));
  EXPECT_EQ(per_port["COM4"], static_cast<int>(kBoards));
  for (size_t f = 0; f < 2; ++f) {
    // A board is taken off just after it answered the exit command.
    ASSERT_TRUE(boards.sim(f).WaitForExits(kBoards, 30000));
    // Asserted before the finished boards are read, as the loop below asks for boards 0 to 2 by
    // index.
    ASSERT_EQ(boards.sim(f).BoardsDone(), kBoards);
    const auto& banks = boards.sim(f).Board().banks;
    // Compares each bank of every finished board with the image that the constructor wrote to
    // hex_. An empty difference means the bank matches; otherwise the text of the difference is
    // shown with fixture, board and bank.
    for (size_t b = 0; b < kBoards; ++b)
      for (size_t k = 0; k < banks.size(); ++k)
        EXPECT_EQ(chain::FirstDifference(boards.sim(f).DoneBoardBank(b, k), chain::ExpectedBank(banks[k], chain::VersionedImage({1, 0, 0}))), "")
            << "fixture " << f << " board " << b << " bank " << k;
  }
  EXPECT_EQ(ProcessesOf(Executable()), std::vector<std::string>{});
  EXPECT_EQ(TempFolders(tmp_), std::vector<std::string>{});
}

// A board whose flash fails verify every time is started again as often as
// asked, each retry announced; the record says how often.
TEST_F(CliStation, RetriesStartAFailedDeviceAgain) {
  ksim::SimOptions o;
  o.flash.spoil_after_program = 0x0100F5;
  Boards boards({o});
  ASSERT_EQ(boards.error(), "");
  const chain::ProgramRun run =
      program_.Run({"flash", "--port", "COM3", hex_, "--json", "--verify", "--password", "pw", "--retries", "2",
                    "--search-timeout", "30", "--records", records_},
                   Env(boards), 400);
  EXPECT_EQ(run.exit_code, 4) << run.out << run.err;
  const auto lines = JsonLines(run.out);
  CheckAgainstSchema(lines);
  const auto retries = Events(lines, "retry");
  // Two retries mean three attempts: the first two end in a retry line, and only the last gives a
  // result.
  ASSERT_EQ(retries.size(), 2u) << run.out;
  // A line counts the retries made before its own attempt. The second attempt had one before it,
  // the third, which gives the result, had two.
  EXPECT_EQ(cli::NumberField(retries[1], "retries"), 1);
  const auto results = Events(lines, "result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(cli::NumberField(results[0], "retries"), 2);
  EXPECT_EQ(cli::TextField(results[0], "verify_result"), "mismatch");
  const auto rows = Records();
  // The attempts share one row; the retries do not add rows of their own.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].retries, 2);
  EXPECT_EQ(rows[0].verify, "mismatch");
}

// Failures that need no device come at once, with their cause, and still end
// with a summary: a port that does not exist, one that is no terminal, an
// image outside the banks (refused before any worker), a bad command line.
TEST_F(CliStation, FailuresWithoutADeviceComeAtOnceWithTheirCause) {
  Boards boards({});
  chain::Image outside;
  // 64 bytes from 0x200000 on, so the last one lies at 0x0020003F. The check of the info command
  // below expects exactly this range, with its end included.
  outside.segments.push_back({0x200000, chain::PatternBytes(64, 3)});
  const std::string outside_hex = (program_.dir() / "outside.hex").string();
  chain::WriteHex(outside, outside_hex);
  const std::string not_tty = (program_.dir() / "plain-file").string();
  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // run is given its path.
  std::ofstream(not_tty) << "x";
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  } cases[] = {
      {{"flash", "--port", "/dev/firmlift-no-such-port", hex_}, 5, "does not exist"},
      {{"flash", "--port", not_tty, hex_}, 5, not_tty.c_str()},
      {{"flash", "--port", "COM3", outside_hex}, 5, "cannot be flashed"},
      {{"flash", "--port", "COM3", hex_, "--retries", "x"}, 1, "bad --retries"},
      {{"station", "--port", "COM3", hex_, "--no-search"}, 1, "no --no-search"},
  };
  for (const Case& c : cases) {
    // Reads the third and fourth argument, so each case has to have at least four.
    SCOPED_TRACE(c.args[2] + " " + c.args[3]);
    std::vector<std::string> args = c.args;
    // The option --json comes after the faulty ones. A bad command line therefore has to give its
    // summary as JSON even though an argument before it was already refused.
    args.insert(args.end(), {"--json", "--records", records_});
    const chain::ProgramRun run = program_.Run(args, Env(boards), 60);
    EXPECT_EQ(run.exit_code, c.code) << run.out << run.err;
    const auto lines = JsonLines(run.out);
    CheckAgainstSchema(lines);
    // Looks in both streams, as the cause may stand in the JSON summary or in the text on standard
    // error.
    EXPECT_TRUE(Has(run.out + run.err, c.says)) << run.out << run.err;
    // No search step means that no time was spent on looking for a device.
    EXPECT_FALSE(Has(run.out, "\"step\":\"Search\"")) << run.out;
  }
  // info names the addresses outside the banks and fails.
  const chain::ProgramRun info = program_.Run({"info", outside_hex}, {}, 60);
  EXPECT_NE(info.exit_code, 0) << info.out;
  EXPECT_TRUE(Has(info.out, "Outside the banks: 0x00200000-0x0020003F")) << info.out;
}

// history filters and exports what the runs recorded.
TEST_F(CliStation, HistoryListsFiltersAndExports) {
  ksim::SimOptions off;
  // This board does not answer, so the run on COM4 ends when its search time of 1 is over. That
  // gives the history one good and one failed row to filter.
  off.device_unit.start = ksim::DeviceOptions::Start::kOff;
  Boards boards({ksim::SimOptions{}, off});
  ASSERT_EQ(boards.error(), "");
  const chain::ProgramRun ok =
      program_.Run({"flash", "--port", "COM3", hex_, "--no-search", "--records", records_}, Env(boards), 240);
  // Asserted, like the exit code of the second run: the row counts in the table below hold only if
  // both runs went as planned.
  ASSERT_EQ(ok.exit_code, 0) << ok.out << ok.err;
  const chain::ProgramRun bad = program_.Run(
      {"flash", "--port", "COM4", hex_, "--search-timeout", "1", "--records", records_}, Env(boards), 60);
  ASSERT_EQ(bad.exit_code, 2) << bad.out << bad.err;
  // `rows` is how many of the two recorded runs a filter lets through. Both are minutes old at
  // most, so "1h" keeps the two, while a date in 2199 lies after them and keeps none.
  struct Case {
    std::vector<std::string> args;
    size_t rows;
    const char* holds;
  } cases[] = {
      {{}, 2, "COM3"},
      {{"--failed"}, 1, "COM4"},
      {{"--port", "COM3"}, 1, "COM3"},
      {{"--since", "1h"}, 2, "Ok"},
      {{"--since", "2199-01-01"}, 0, ""},
  };
  for (const Case& c : cases) {
    for (const char* format : {"--json", "--csv"}) {
      std::vector<std::string> args = {"history", "--records", records_, format};
      args.insert(args.end(), c.args.begin(), c.args.end());
      SCOPED_TRACE(::testing::PrintToString(args));
      const chain::ProgramRun run = program_.Run(args, {}, 60);
      ASSERT_EQ(run.exit_code, 0) << run.err;
      // Each record is one line in both formats; the CSV output has a heading line on top, which
      // is taken off. Two rows give 2 line breaks as JSON and 3 as CSV.
      const size_t lines = Count(run.out, "\n") - (std::string(format) == "--csv" ? 1 : 0);
      EXPECT_EQ(lines, c.rows) << run.out;
      EXPECT_TRUE(Has(run.out, c.holds)) << run.out;
    }
  }
  // A time that is neither a span nor a date is refused as a usage error and not taken as no
  // filter.
  EXPECT_EQ(program_.Run({"history", "--records", records_, "--since", "yesterday"}, {}, 60).exit_code, 1);
}

}  // namespace

namespace {

// What a run left: its output, its lines, the rows of its records.
struct LineRun {
  chain::ProgramRun run;
  std::vector<JsonObject> lines;
  std::vector<cli::UnitRecord> rows;
};

// Runs many cases inside one test. Each case points records_ to a file of its own, and the helpers
// read records_ when they are called, so With() and Records() in one case mean the same file.
class CliLineRecords : public CliStation {
 protected:
  LineRun Finish(chain::ProgramRun run) {
    // The setup would otherwise stay for the next run, and with it a file size limit or a
    // redirected stream that belongs to this case only.
    program_.SetChildSetup(nullptr);
    LineRun r{std::move(run), {}, {}};
    // Read from r.run, because the parameter was moved from in the line above.
    r.lines = JsonLines(r.run.out);
    CheckAgainstSchema(r.lines);
    r.rows = Records();
    return r;
  }
  // Takes the arguments by value and returns the extended copy. The output and records options
  // come last, after the ports in `more`.
  std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) const {
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"--json", "--records", records_});
    return args;
  }
  static ksim::SimOptions Series(int devices) {
    ksim::SimOptions o;
    o.series.devices = devices;
    o.series.swap_ms = 1500;
    return o;
  }
};

// A line's shift as the quality system sees it: every unit that was flashed
// has its row, whatever happened to the disk, the file, the front end, the
// port or the fixtures; each ends with the exit code that says what
// happened.
TEST_F(CliLineRecords, EveryUnitFlashedIsRecordedAndEveryRunSaysHowItEnded) {
  // `run` sets up boards and gives back what the run left; `check` looks at that and may still ask
  // the boards. The exit code is compared by the loop at the end for all cases alike.
  struct Case {
    const char* name;
    std::function<LineRun()> run;
    int exit_code;
    std::function<void(const LineRun&)> check;
  };
  // Shared by `run` and `check` of a case, which capture it by reference. It has to live until the
  // check is over.
  std::unique_ptr<Boards> boards;
  // Replaces the boards and returns their port options. Cases that name their ports themselves
  // ignore the result.
  const auto make = [&](std::vector<ksim::SimOptions> options) {
    boards = std::make_unique<Boards>(options);
    EXPECT_EQ(boards->error(), "");
    return boards->PortArgs();
  };
  // Gives an empty object when there are no lines, so that a check fails on its fields and back()
  // is not called on an empty vector.
  const auto summary = [](const LineRun& r) { return r.lines.empty() ? JsonObject{} : r.lines.back(); };
  const std::string input = (program_.dir() / "serials.txt").string();

  const Case cases[] = {
      {"disk full mid-shift: the station takes no further unit, every flashed unit has its row",
       [&] {
         const auto ports = make({Series(8)});
         // Runs in the child, so the limit does not bind the test itself. It is kept over exec and
         // passed on to the child's own children, as is the ignored signal. With SIGXFSZ ignored,
         // a write beyond the limit fails with an error; with the default action the signal would
         // end the program.
         program_.SetChildSetup([] {
           ::signal(SIGXFSZ, SIG_IGN);
           // 163840 bytes for any single file, not for all of them together. It stands in for a
           // full disk: the files can grow to this size and then every further write fails.
           const rlimit limit{160 * 1024, 160 * 1024};
           ::setrlimit(RLIMIT_FSIZE, &limit);
         });
         return Finish(program_.Run(With({"station", hex_}, ports), Env(*boards), 400));
       },
       cli::kExitRecords,
       [&](const LineRun& r) {
         EXPECT_TRUE(Has(cli::TextField(summary(r), "message"), "records")) << r.run.out;
         EXPECT_FALSE(cli::BoolField(summary(r), "stopped"));
         // Counts the boards from the simulation's side, independent of what the program reports.
         // There may be more rows than finished boards, because a unit's row is opened before the
         // unit is done.
         const size_t flashed = boards->sim(0).BoardsDone();
         EXPECT_LT(flashed, 8u) << "the station went on without its records";
         EXPECT_GE(r.rows.size(), flashed) << r.run.err;
         EXPECT_TRUE(Has(r.run.err, "records")) << r.run.err;
       }},
      {"the JSON lines' reader goes away mid-unit: the run stops as a signal stops it, the unit is recorded, no "
       "further unit is taken",
       [&] {
         const auto ports = make({Series(3)});
         int pipe_fds[2] = {-1, -1};
         EXPECT_EQ(::pipe(pipe_fds), 0);
         const int in = pipe_fds[0], out = pipe_fds[1];
         // The child closes its copy of the read end. If it kept one, the pipe would still have a
         // reader after the test closes its own, and the program's writes would not fail.
         program_.SetChildSetup([in, out] {
           ::close(in);
           ::dup2(out, STDOUT_FILENO);
           ::close(out);
         });
         // The test keeps the write end open until the run is over, so the reader sees no end of
         // file when the program exits. This flag tells it to stop.
         std::atomic<bool> ended{false};
         // The reader takes lines until the first unit programs, then goes.
         std::thread reader([in, &ended] {
           std::string seen;
           char buf[1024];
           // Collects all that was read, since the text looked for may be split over two reads.
           while (!Has(seen, "\"step\":\"DmProgFlash\"") && !ended) {
             pollfd fd{in, POLLIN, 0};
             // Waits for 200 ms at most, so that `ended` is looked at again even when no output
             // comes. A blocking read could hang here for good.
             if (::poll(&fd, 1, 200) <= 0) continue;
             const ssize_t n = ::read(in, buf, sizeof buf);
             if (n <= 0) break;
             seen.append(buf, static_cast<size_t>(n));
           }
           ::close(in);
         });
         chain::ProgramRun run = program_.Run(With({"station", hex_}, ports), Env(*boards), 300);
         // Set before the join. If the awaited step did not show up, the thread would otherwise go
         // on and the join would not return.
         ended = true;
         reader.join();
         ::close(out);
         // Done by hand because this case does not go through Finish(): the output went into the
         // pipe, so there are no lines that could pass the schema check.
         program_.SetChildSetup(nullptr);
         return LineRun{std::move(run), {}, Records()};
       },
       cli::kExitAborted,
       [&](const LineRun& r) {
         EXPECT_TRUE(Has(r.run.err, "the output is gone")) << r.run.err;
         // Exactly one row, and a closed one: the unit in hand was brought to an end and recorded,
         // and no row was opened for a second.
         ASSERT_EQ(r.rows.size(), 1u) << r.run.err;
         EXPECT_EQ(r.rows[0].state, "done");
         EXPECT_LE(boards->sim(0).BoardsDone(), 1u) << "a unit was taken after the output was gone";
       }},
      {"a reader holds the file all shift; serial numbers scanned on stdin name the units",
       [&] {
         const auto ports = make({Series(2)});
         std::string error;
         // Creates the file with its table, so that the reader has something to select from before
         // the station starts. The handle itself is dropped at once.
         EXPECT_TRUE(cli::UnitRecords::Open(records_, &error)) << error;
         sqlite3* reader = nullptr;
         EXPECT_EQ(sqlite3_open(records_.c_str(), &reader), SQLITE_OK);
         // A plain BEGIN takes no lock in SQLite; the SELECT starts the read, and the transaction
         // holds it until the COMMIT after the run. The station has to write its rows meanwhile.
         EXPECT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM units;", nullptr, nullptr, nullptr), SQLITE_OK);
         std::ofstream(input) << "SN-0001\nSN-0002\n";
         // The child's standard input becomes the file with two serial numbers for two units. Its
         // end also ends the station, so this case needs no signal and expects 0.
         program_.SetChildSetup([path = input] {
           const int fd = ::open(path.c_str(), O_RDONLY);
           ::dup2(fd, STDIN_FILENO);
         });
         LineRun r = Finish(program_.Run(
             With({"station", hex_, "--serial-from", "stdin", "--verify", "--password", "pw"}, ports), Env(*boards), 300));
         sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
         sqlite3_close(reader);
         // Read once more after the reader has let go, so the check sees the file as it is in the
         // end.
         r.rows = Records();
         return r;
       },
       0,
       [&](const LineRun& r) {
         ASSERT_EQ(r.rows.size(), 2u) << r.run.out << r.run.err;
         EXPECT_EQ(r.rows[0].serial_number, "SN-0001");
         EXPECT_EQ(r.rows[1].serial_number, "SN-0002");
         for (const cli::UnitRecord& row : r.rows) {
           EXPECT_TRUE(row.ok);
           EXPECT_EQ(row.state, "done");
         }
         EXPECT_TRUE(boards->sim(0).WaitForExits(2, 30000)) << "both units flashed and let go";
         EXPECT_TRUE(Has(cli::TextField(summary(r), "message"), "input ended")) << r.run.out;
       }},
      {"the front end killed mid-programming: the next start closes its row as interrupted",
       [&] {
         const auto ports = make({Paced()});
         // Well into programming: the row has followed the unit there.
         RunAndSignal(With({"flash", long_hex_, "--no-search"}, ports), *boards, SIGKILL, [](const std::string& out) {
           return Count(out, "\"step\":\"DmProgFlash\",\"progress\"") >= 5;
         });
         // Waits until the workers of the killed run are gone as well, so that the next start
         // finds a run that is really over.
         EXPECT_EQ(ProcessesOf(Executable()), std::vector<std::string>{});
         // The same records file, but a port that does not exist. This run flashes nothing and
         // adds no row, so the one row found afterwards is the old one, closed by the mere start.
         return Finish(program_.Run(With({"flash", hex_, "--port", "/dev/firmlift-no-such-port"}, {}), {}, 60));
       },
       cli::kExitSetup,
       [&](const LineRun& r) {
         ASSERT_EQ(r.rows.size(), 1u);
         EXPECT_EQ(r.rows[0].state, "interrupted");
         EXPECT_EQ(r.rows[0].step, "DmProgFlash");
         EXPECT_EQ(r.rows[0].code, cli::kExitWorkerLost);
         EXPECT_FALSE(r.rows[0].ok);
         EXPECT_EQ(cli::NumberField(summary(r), "setup_failed"), 1);
       }},
      {"a port another program holds: tried until the search time ends, then named with its holder",
       [&] {
         make({ksim::SimOptions{}});
         // The holder stays open until this lambda returns, which is after the run has ended. It
         // lives in the test's own process, so the pid the program must name is that of getpid().
         const auto holder = plat::CreateSerialPort();
         EXPECT_TRUE(holder->Open(boards->sim(0).DevicePath()).ok());
         return Finish(program_.Run(With({"flash", hex_, "--port", "COM3", "--search-timeout", "2"}, {}),
                                    Env(*boards), 60));
       },
       cli::kExitSetup,
       [&](const LineRun& r) {
         EXPECT_TRUE(Has(r.run.out, "held by process " + std::to_string(::getpid()))) << r.run.out;
         EXPECT_EQ(r.rows.size(), 0u);
         EXPECT_EQ(cli::NumberField(summary(r), "devices"), 0);
         EXPECT_EQ(cli::NumberField(summary(r), "setup_failed"), 1);
       }},
      {"one device under two names is refused before anything starts",
       [&] {
         make({ksim::SimOptions{}});
         // The second port is the path of the device behind COM3, so comparing the names alone
         // would not find the clash.
         return Finish(program_.Run(
             With({"flash", hex_, "--port", "COM3", "--port", boards->sim(0).DevicePath()}, {}), Env(*boards), 60));
       },
       cli::kExitSetup,
       [&](const LineRun& r) {
         EXPECT_TRUE(Has(cli::TextField(summary(r), "message"), "same device")) << r.run.out;
         EXPECT_FALSE(Has(r.run.out, "\"step\"")) << r.run.out;
         EXPECT_EQ(r.rows.size(), 0u);
       }},
      {"a stop while the fixtures wait for units reports no unit",
       [&] {
         ksim::SimOptions off;
         off.device_unit.start = ksim::DeviceOptions::Start::kOff;
         const auto ports = make({off, off});
         // SIGHUP has to stop a station just as SIGINT and SIGTERM do. No unit is in hand at that
         // time, so the code is 0 and the summary counts no device.
         return Finish(RunAndSignal(With({"station", hex_}, ports), *boards, SIGHUP, [](const std::string& out) {
           return Count(out, "\"step\":\"Search\"") >= 2;
         }));
       },
       0,
       [&](const LineRun& r) {
         EXPECT_TRUE(Events(r.lines, "result").empty()) << r.run.out;
         EXPECT_EQ(cli::NumberField(summary(r), "devices"), 0);
         EXPECT_EQ(cli::NumberField(summary(r), "failed"), 0);
         EXPECT_TRUE(cli::BoolField(summary(r), "stopped"));
         EXPECT_EQ(r.rows.size(), 0u);
       }},
      {"a retried unit keeps one row over all its attempts",
       [&] {
         ksim::SimOptions o;
         o.flash.spoil_after_program = 0x0100F5;
         make({o});
         return Finish(program_.Run(
             With({"flash", hex_, "--port", "COM3", "--verify", "--password", "pw", "--retries", "1"}, {}),
             Env(*boards), 300));
       },
       cli::kExitVerifyMismatch,
       [&](const LineRun& r) {
         // Asserted before rows[0] is used, and the point of the case: two attempts, one row.
         ASSERT_EQ(r.rows.size(), 1u);
         const auto retry = Events(r.lines, "retry");
         ASSERT_EQ(retry.size(), 1u);
         EXPECT_EQ(r.rows[0].retries, 1);
         EXPECT_EQ(r.rows[0].state, "done");
         // The row ends with the outcome of the last attempt; how the earlier one failed is kept
         // in this field of its own.
         EXPECT_TRUE(Has(r.rows[0].attempt_failures, "VerifyMismatch")) << r.rows[0].attempt_failures;
         // The row starts with the first attempt and lasts over both.
         EXPECT_LE(r.rows[0].started, cli::TextField(retry[0], "started"));
         EXPECT_GT(r.rows[0].duration_s, cli::NumberField(retry[0], "duration_s"));
       }},
      {"a failed erase and a refused password are not retried",
       [&] {
         ksim::SimOptions erase, password;
         erase.flash.erase_failures = {{0, 0xFFFFFFFF}};
         password.flash.password = "the right one";
         // The ports follow the order of the options: the board with the failing erase is COM3,
         // the one with the other password COM4.
         const auto ports = make({erase, password});
         return Finish(program_.Run(
             With({"flash", hex_, "--verify", "--password", "wrong", "--retries", "2", "--search-timeout", "30"},
                  ports),
             Env(*boards), 300));
       },
       cli::kExitStepFailed,
       [&](const LineRun& r) {
         // Two retries were allowed and none was made, for either cause.
         EXPECT_TRUE(Events(r.lines, "retry").empty()) << r.run.out;
         ASSERT_EQ(r.rows.size(), 2u);
         std::map<std::string, cli::UnitRecord> by_port;
         for (const cli::UnitRecord& row : r.rows) by_port[row.port] = row;
         EXPECT_EQ(by_port["COM3"].step, "DmEraseChip");
         EXPECT_EQ(by_port["COM4"].dm_code_name, "kInvalidPassword");
         for (const cli::UnitRecord& row : r.rows) EXPECT_EQ(row.retries, 0);
       }},
      {"a station reads each unit of a series before its own update, sees it run the image, and waits for it to "
       "go; a quick swap brings the next",
       [&] {
         ksim::SimOptions o = chain::RunningUnit(80);
         o.series.devices = 2;
         o.series.dwell_ms = 3000;  // each unit restarts and runs its new firmware until it is taken off
         o.series.swap_ms = 500;
         // Raises the serial number from 123456/D7 to 123457/D7: a step of 0x100 leaves the last
         // byte, D7, as it is and adds one to the part before the slash.
         o.series.serial_step = 0x100;
         const auto ports = make({o});
         // The fixture puts each unit into its programming mode once its
         // identity was read; stopped once both are done.
         size_t entered = 0;
         bool stopped = false;
         return Finish(program_.Run(
             With({"station", hex_, "--serial-from", "identify"}, ports), Env(*boards), 300, {},
             [&](pid_t pid, const std::string& out) {
               // The callback sees all output so far each time, so the count is compared with the
               // units already served. The first identity gives 1 > 0 and switches the first unit,
               // the second gives 2 > 1; calls in between do nothing.
               if (entered < 2 && Count(out, "\"when\":\"before\"") > entered) {
                 ++entered;
                 boards->sim(0).EnterProgrammingMode();
               }
               // Stops only after the second result, so both units are through and the exit code
               // is 0.
               if (!stopped && Count(out, "\"event\":\"result\"") >= 2) stopped = ::kill(pid, SIGINT) == 0;
             }));
       },
       0,
       [&](const LineRun& r) {
         ASSERT_EQ(r.rows.size(), 2u) << r.run.out;
         EXPECT_EQ(r.rows[0].serial_number, "123456/D7");
         EXPECT_EQ(r.rows[1].serial_number, "123457/D7");
         for (const cli::UnitRecord& row : r.rows) {
           EXPECT_TRUE(row.ok) << row.message;
           // The version before comes from the running unit, the one after from the image in hex_,
           // which was written as 1.0.0. Reading it back proves that the unit started the new
           // firmware.
           EXPECT_EQ(row.firmware_before, "0.9.0");
           EXPECT_EQ(row.firmware_after, "1.0.0");
         }
         EXPECT_TRUE(boards->sim(0).WaitForExits(2, 30000));
         EXPECT_EQ(Events(r.lines, "result").size(), 2u) << r.run.out;
       }},
      {"a board swapped in half a second: the fixture's short emptiness is seen, the next board is flashed",
       [&] {
         ksim::SimOptions o = Series(3);
         // Takes the place of the 1500 that Series() sets, for a shorter gap between the boards.
         o.series.swap_ms = 500;
         const auto ports = make({o});
         bool stopped = false;
         return Finish(program_.Run(With({"station", hex_}, ports), Env(*boards), 300, {},
                                    [&](pid_t pid, const std::string& out) {
                                      if (!stopped && Count(out, "\"event\":\"result\"") >= 3)
                                        stopped = ::kill(pid, SIGINT) == 0;
                                    }));
       },
       0,
       [&](const LineRun& r) {
         ASSERT_EQ(r.rows.size(), 3u) << r.run.out;
         for (const cli::UnitRecord& row : r.rows) EXPECT_TRUE(row.ok) << row.message;
         EXPECT_EQ(boards->sim(0).BoardsDone(), 3u);
       }},
      {"a unit taken off before it restarted is not confirmed; the next one is not taken for it",
       [&] {
         ksim::SimOptions o = chain::RunningUnit(80);
         // No dwell time is set, unlike in the case of the series above, so the unit is gone
         // before it can be read again. The next one answers in its place with another serial
         // number.
         o.series.devices = 2;
         o.series.swap_ms = 1500;
         o.series.serial_step = 0x100;
         const auto ports = make({o});
         bool entered = false, stopped = false;
         return Finish(program_.Run(
             With({"station", hex_, "--serial-from", "identify"}, ports), Env(*boards), 300, {},
             [&](pid_t pid, const std::string& out) {
               // Done for the first unit only. The second stays in normal mode, where it can
               // answer with its own identity.
               if (!entered && Has(out, "\"when\":\"before\"")) {
                 entered = true;
                 boards->sim(0).EnterProgrammingMode();
               }
               if (!stopped && Has(out, "\"event\":\"result\"")) stopped = ::kill(pid, SIGINT) == 0;
             }));
       },
       cli::kExitNotConfirmed,
       [&](const LineRun& r) {
         // At least one: the next unit may have got a row of its own before the stop took effect.
         ASSERT_GE(r.rows.size(), 1u) << r.run.out;
         EXPECT_EQ(r.rows[0].serial_number, "123456/D7");
         EXPECT_EQ(r.rows[0].firmware_after, "") << r.run.out;
         EXPECT_EQ(r.rows[0].code, cli::kExitNotConfirmed);
         EXPECT_FALSE(r.rows[0].ok);
         EXPECT_TRUE(Has(r.run.out, "another unit (123457/D7) answered")) << r.run.out;
       }},
      {"a writer holds the file beyond the write's wait while a unit ends not confirmed: the record that could "
       "not be written outranks it and is given on standard error",
       [&] {
         ksim::SimOptions o = chain::RunningUnit(80);
         o.series.devices = 1;  // taken off at its exit: never seen running the image
         const auto ports = make({o});
         std::string error;
         // Creates the records file before the run, and with it the table that the program and the
         // second writer share.
         EXPECT_TRUE(cli::UnitRecords::Open(records_, &error)) << error;
         bool entered = false;
         // Declared outside the callback, because the thread refers to the flag until it is joined
         // after the run.
         std::atomic<bool> run_over{false};
         std::thread holder;
         chain::ProgramRun run = program_.Run(
             With({"flash", hex_, "--identify"}, ports), Env(*boards), 300, {},
             [&](pid_t, const std::string& out) {
               if (!entered && Has(out, "\"when\":\"before\"")) {
                 entered = true;
                 boards->sim(0).EnterProgrammingMode();
               }
               // The row is open; from the erase on, another writer holds
               // the file until the run is over.
               if (!holder.joinable() && Has(out, "\"step\":\"DmEraseChip\"")) {
                 // Started once, as joinable() is false only before. The path is copied into the
                 // thread; the flag is shared by reference.
                 holder = std::thread([path = records_, &run_over] {
                   sqlite3* writer = nullptr;
                   sqlite3_open(path.c_str(), &writer);
                   // The program may be writing at this moment, so the lock is waited for, up to
                   // 5000 ms, before giving up.
                   sqlite3_busy_timeout(writer, 5000);
                   // Takes the write lock at once, without changing anything. A plain BEGIN would
                   // leave the program free to write until the first change here.
                   const int rc = sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
                   while (!run_over) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                   if (rc == SQLITE_OK) sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
                   sqlite3_close(writer);
                 });
               }
             });
         // Has to come before the join, since the thread holds the lock until it sees the flag.
         // The records are read after that, when the file is free again.
         run_over = true;
         // The thread exists only if the erase step was seen; joining one that was not started
         // would throw.
         if (holder.joinable()) holder.join();
         return Finish(std::move(run));
       },
       cli::kExitRecords,
       [&](const LineRun& r) {
         // The row opened before the erase stays open in the file; its end
         // is on standard error.
         ASSERT_EQ(r.rows.size(), 1u) << r.run.err;
         EXPECT_EQ(r.rows[0].state, "open");
         EXPECT_TRUE(Has(r.run.err, "could not be written")) << r.run.err;
         EXPECT_TRUE(Has(r.run.err, "\"code_name\":\"NotConfirmed\"")) << r.run.err;
         ASSERT_EQ(Events(r.lines, "result").size(), 1u);
         // The result line keeps the unit's own outcome, while the summary and the exit code name
         // the records. The operator learns both.
         EXPECT_EQ(cli::NumberField(Events(r.lines, "result")[0], "code"), cli::kExitNotConfirmed);
         EXPECT_EQ(cli::NumberField(summary(r), "code"), cli::kExitRecords);
         EXPECT_TRUE(Has(cli::TextField(summary(r), "message"), "records")) << r.run.out;
         EXPECT_TRUE(Has(r.run.err, "records")) << r.run.err;
       }},
      {"the serial number read in normal mode names the unit",
       [&] {
         make({chain::RunningUnit(80)});
         std::thread fixture([&] {
           // Watches the simulated unit instead of the program's output: once it has received
           // three requests in normal mode it is switched over. If they do not come in time the
           // thread just ends, and the run fails by itself.
           if (boards->sim(0).Normal().WaitReceived(3, 60000)) boards->sim(0).EnterProgrammingMode();
         });
         LineRun r =
             Finish(program_.Run(With({"flash", hex_, "--port", "COM3", "--serial-from", "identify"}, {}), Env(*boards), 300));
         // Joined before the lambda returns, as the thread uses the boards.
         fixture.join();
         return r;
       },
       0,
       [&](const LineRun& r) {
         ASSERT_EQ(r.rows.size(), 1u);
         EXPECT_EQ(r.rows[0].serial_number, "123456/D7");
         EXPECT_EQ(r.rows[0].firmware_before, "0.9.0");
         EXPECT_TRUE(r.rows[0].ok);
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before run() is called, so each case starts with an empty file and can expect exact row
    // counts.
    records_ = (program_.dir() / ("records-" + std::to_string(++n) + ".sqlite")).string();
    const LineRun r = c.run();
    EXPECT_EQ(r.run.exit_code, c.exit_code) << r.run.out << r.run.err;
    // A failed ASSERT in a check leaves only that lambda; the steps below and the remaining cases
    // still run.
    c.check(r);
    // A process left by one case would be found in the next one too, so each case has to end with
    // none.
    EXPECT_EQ(ProcessesOf(Executable()), std::vector<std::string>{});
    // Only after the check, which may still read the boards. Without it the next case would build
    // its boards while these still exist, since the old ones are released after the new ones are
    // made.
    boards.reset();
  }
}

// `history` for a QA account: a file it may read and not write, as this user
// (a read-only file) and, when the test runs as root, as another user.
TEST_F(CliLineRecords, HistoryReadsAFileItMayNotWrite) {
  const fs::path shared = program_.dir() / "shared";
  fs::create_directories(shared);
  records_ = (shared / "records.sqlite").string();
  {
    std::string error;
    // Opened in a block of its own, so the file is closed again before its permissions are taken
    // away.
    auto records = cli::UnitRecords::Open(records_, &error);
    ASSERT_TRUE(records) << error;
    cli::UnitRecord row;
    row.started = row.ended = "2026-01-02T03:04:05.000Z";
    row.port = "COM3";
    row.state = "done";
    row.ok = true;
    row.serial_number = "SN-QA-1";
    ASSERT_TRUE(records->Add(row, &error)) << error;
  }
  const auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  // Takes in each file in the folder, so that files SQLite may have put beside the database become
  // read-only as well.
  for (const auto& e : fs::directory_iterator(shared)) fs::permissions(e.path(), read_only);
  // Without write permission on the folder no file can be created beside the database either. The
  // execute bits stay, as they are needed to reach the files in it.
  fs::permissions(shared, read_only | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  // Another user reaches the program and the file.
  fs::permissions(program_.dir(), fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec, fs::perm_options::add);
  // `setup` runs in the child before the program. Permission bits do not stop root, so when the
  // test runs as root it is the second case that puts them to use.
  struct Case {
    const char* name;
    std::function<void()> setup;
  } cases[] = {
      {"a read-only file", nullptr},
      {"another user's file", ::geteuid() == 0 ? std::function<void()>([] {
         // The groups go first, because after setuid() the process may no longer change them. If a
         // call fails, the child ends with 120 and the exit code check fails, so the program is
         // not run as root by mistake. _exit() leaves out the exit handlers that the child has
         // inherited from the test.
         if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(120);
       })
                                               : nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case has no setup either, so the name has to tell the one that is skipped from the
    // one that runs as it is.
    if (std::string(c.name) == "another user's file" && !c.setup) continue;  // not root: nobody else to be
    program_.SetChildSetup(c.setup);
    const chain::ProgramRun run = program_.Run({"history", "--records", records_, "--csv"}, {}, 60);
    program_.SetChildSetup(nullptr);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    // A zero exit code alone could also come with an empty list; the port and the serial number
    // show that the row was really read.
    EXPECT_TRUE(Has(run.out, "COM3")) << run.out;
    EXPECT_TRUE(Has(run.out, "SN-QA-1")) << run.out;
  }
}

}  // namespace
