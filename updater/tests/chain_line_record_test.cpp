// A station of a line whose record server is not there when it starts: the
// fixtures flash board after board all the same, and once the server is up
// every unit reaches it exactly once; `history` then reads the line from the
// server (filters, JSON, the summary per shift), and nothing is pending.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "chain_boards.h"
#include "chain_program.h"
#include "chain_support.h"
#include "updater/cli/json_line.h"
#include "updater/cli/unit_records.h"
#include "updater/tests/pg/pg_server.h"

namespace fs = std::filesystem;

namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(CliLineRecord, StationWithoutItsServerFlashesAndDeliversOnceItIsUp) {
  chain::Watchdog watchdog{600, "firmlift-cli line record test"};
  chain::ScratchProgram program("line_record", false, "firmlift-cli");
  pgtest::PgServer server((program.dir() / "pg").string());
  if (!server.error().empty() && pgtest::PgServer::BinDir().empty()) GTEST_SKIP() << server.error();
  ASSERT_EQ(server.error(), "");
  const std::string hex = (program.dir() / "image.hex").string();
  const std::string records = (program.dir() / "records.sqlite").string();
  chain::WriteHex(chain::SmallImage(), hex);
  fs::create_directories(program.dir() / "tmp");

  constexpr size_t kBoards = 3;
  std::vector<ksim::SimOptions> options(2);
  for (auto& o : options) {
    o.series.devices = kBoards;
    o.series.swap_ms = 1500;
  }
  chain::Boards boards(options);
  ASSERT_EQ(boards.error(), "");
  auto env = boards.Env();
  env["TMPDIR"] = (program.dir() / "tmp").string();
  std::vector<std::string> args = {"station", hex,       "--json", "--station", "line-7", "--records",
                                   records,   "--records-server",  server.ConnInfo("postgres")};
  for (const std::string& a : boards.PortArgs()) args.push_back(a);
  // The server comes up after the first unit; the station is stopped once
  // every board is done.
  // (The server starts on a thread of its own: the station's output is read
  // on meanwhile.)
  bool stopped = false, up = false;
  std::thread starter;
  const chain::ProgramRun run = program.Run(args, env, 400, {}, [&](pid_t pid, const std::string& out) {
    if (!starter.joinable() && Count(out, "\"event\":\"result\"") >= 1)
      starter = std::thread([&] { up = server.Start(); });
    if (!stopped && Count(out, "\"event\":\"result\"") >= 2 * kBoards &&
        Count(out, "\"step\":\"Search\"") >= 2 * (kBoards + 1))
      stopped = ::kill(pid, SIGINT) == 0;
  });
  if (starter.joinable()) starter.join();
  ASSERT_TRUE(up) << server.error();
  ASSERT_TRUE(stopped) << run.out << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The server's absence was said, once, without holding up a fixture.
  EXPECT_NE(run.err.find("the line's record server cannot be used"), std::string::npos) << run.err;
  for (size_t f = 0; f < 2; ++f) {
    // A board is taken off just after it answered the exit command.
    EXPECT_TRUE(boards.sim(f).WaitForExits(kBoards, 30000));
    EXPECT_EQ(boards.sim(f).BoardsDone(), kBoards);
  }

  // Every unit on the server once, nothing pending in the station's file.
  std::string error;
  auto file = cli::UnitRecords::Open(records, &error);
  ASSERT_TRUE(file) << error;
  std::set<std::string> local;
  for (const cli::UnitRecord& r : file->Query({}, &error)) local.insert(r.job_uuid);
  ASSERT_EQ(local.size(), 2 * kBoards);
  std::set<std::string> remote;
  for (const auto& row : server.Query("SELECT job_uuid::text FROM firmlift.units")) remote.insert(row[0]);
  EXPECT_EQ(remote, local);
  EXPECT_EQ(server.Query("SELECT count(*) FROM firmlift.units")[0][0], std::to_string(2 * kBoards));
  const auto pending = program.Run({"history", "--records", records, "--pending", "--json"});
  EXPECT_EQ(pending.exit_code, 0) << pending.err;
  EXPECT_EQ(pending.out, "");

  // The line read back from the server: the same rows and columns as the file.
  const auto line = program.Run({"history", "--records-server", server.ConnInfo("postgres"), "--json",
                                 "--station", "line-7", "--port", "COM4"});
  ASSERT_EQ(line.exit_code, 0) << line.err;
  const auto rows = chain::JsonLines(line.out);
  ASSERT_EQ(rows.size(), kBoards) << line.out;
  for (const cli::JsonObject& r : rows) {
    EXPECT_EQ(cli::TextField(r, "port"), "COM4");
    EXPECT_EQ(cli::TextField(r, "code_name"), "Ok");
    EXPECT_TRUE(local.count(cli::TextField(r, "job_uuid")));
    EXPECT_EQ(cli::TextField(r, "started").size(), 24u) << cli::TextField(r, "started");
  }
  const auto summary = program.Run({"history", "--records-server", server.ConnInfo("postgres"), "--summary",
                                    "--json"});
  ASSERT_EQ(summary.exit_code, 0) << summary.err;
  const auto shifts = chain::JsonLines(summary.out);
  ASSERT_FALSE(shifts.empty());
  double units = 0;
  for (const cli::JsonObject& s : shifts) {
    EXPECT_EQ(cli::TextField(s, "station"), "line-7");
    EXPECT_EQ(cli::NumberField(s, "yield"), 1.0);
    units += cli::NumberField(s, "units");
  }
  EXPECT_EQ(units, 2.0 * kBoards);
  // A password on the command line is refused before anything runs.
  const auto refused = program.Run({"history", "--records-server", "service=line password=secret"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err.find("secret"), std::string::npos) << refused.err;
}

}  // namespace
