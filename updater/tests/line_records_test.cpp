// The line's record against a real PostgreSQL server the test starts itself:
// the station file is the queue, the sender moves its rows to the server.
// A table of faults (the server down at start, stopped mid-shift and started
// again, a connection cut during a delivery, rows delivered twice, a file
// from before the line's record) each ends with every unit on the server
// exactly once and nothing pending. The roles of the schema script: a
// station may insert and read, nothing else, and never makes tables.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "updater/cli/line_outbox.h"
#include "updater/cli/shift_summary.h"
#include "updater/cli/unit_records.h"
#include "updater/records/line_schema.h"
#include "updater/records/line_sender.h"
#include "updater/records/pg_link.h"
#include "updater/tests/pg/pg_server.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

cli::UnitRecord Unit(int n) {
  cli::UnitRecord r;
  r.started = "2027-01-14T06:" + std::string(n < 10 ? "0" : "") + std::to_string(n % 60) + ":00.125Z";
  r.ended = "2027-01-14T07:00:00.000Z";
  r.station = "line-7";
  r.port = "COM" + std::to_string(3 + n % 2);
  r.image_path = "release.dup";
  r.image_sha256 = std::string(64, 'a');
  r.job = "flash";
  r.ok = n % 3 != 0;
  r.code = r.ok ? 0 : 3;
  r.code_name = r.ok ? "Ok" : "StepFailed";
  r.step = r.ok ? "" : "DmEraseChip";
  r.duration_s = 40.5 + n;
  r.message = "it's \"quoted\"; DROP TABLE units; --";  // only ever a parameter
  r.serial_number = "1234" + std::to_string(n) + "/D7";
  return r;
}

class LineRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.error().empty() && pgtest::PgServer::BinDir().empty()) GTEST_SKIP() << server_.error();
    ASSERT_EQ(server_.error(), "");
  }
  ~LineRecords() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Writes `n` units into the station file, as the front end does.
  void AddUnits(const std::string& file, int first, int n) {
    std::string error;
    auto records = cli::UnitRecords::Open(file, &error);
    ASSERT_TRUE(records) << error;
    for (int i = first; i < first + n; ++i) {
      cli::UnitRecord u = Unit(i);
      ASSERT_TRUE(records->Add(u, &error)) << error;
    }
  }
  static size_t Pending(const std::string& file) {
    std::string error;
    auto records = cli::UnitRecords::Open(file, &error);
    return records ? records->Query(cli::PendingFilter(), &error).size() : 999;
  }
  // Waits (generously: the sender backs off while the server is away) until
  // nothing is pending.
  static bool Drained(const std::string& file) {
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < end) {
      if (Pending(file) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }
  // Every row of the file on the server exactly once, and nothing else.
  void ExpectEveryUnitOnce(const std::string& file, const std::string& db) {
    std::string error;
    auto records = cli::UnitRecords::Open(file, &error);
    ASSERT_TRUE(records) << error;
    std::multiset<std::string> local;
    for (const cli::UnitRecord& r : records->Query({}, &error)) local.insert(r.job_uuid);
    std::multiset<std::string> remote;
    for (const auto& row : server_.Query("SELECT job_uuid::text FROM firmlift.units", db)) remote.insert(row[0]);
    EXPECT_EQ(remote, local);
    EXPECT_EQ(std::set<std::string>(local.begin(), local.end()).size(), local.size()) << "a UUID given twice";
    EXPECT_EQ(records->Query(cli::PendingFilter(), &error).size(), 0u);
    // The rows came whole: the text that looks like SQL is text.
    for (const auto& row : server_.Query("SELECT message, host FROM firmlift.units", db)) {
      EXPECT_EQ(row[0], Unit(0).message);
      EXPECT_EQ(row[1], "station-pc");
    }
  }

  fs::path dir_ = fs::temp_directory_path() / ("line_records_" + std::to_string(::getpid()));
  pgtest::PgServer server_{(dir_ / "pg").string()};
};

// Holds the units table locked in a transaction of its own until released.
class TableLock {
 public:
  TableLock(const std::string& conninfo) : c_(PQconnectdb(conninfo.c_str())) {
    PQclear(PQexec(c_, "BEGIN; LOCK TABLE firmlift.units IN ACCESS EXCLUSIVE MODE"));
  }
  ~TableLock() {
    PQclear(PQexec(c_, "COMMIT"));
    PQfinish(c_);
  }

 private:
  PGconn* c_;
};

TEST_F(LineRecords, EveryUnitReachesTheServerOnceWhateverTheServerDoes) {
  struct Fault {
    const char* name;
    std::function<void(const std::string& file, linerec::LineSender& sender, const std::string& db)> play;
  };
  const Fault faults[] = {
      {"the server down at start",
       [&](const std::string& file, linerec::LineSender& sender, const std::string&) {
         AddUnits(file, 0, 5);
         sender.Notify();
         std::this_thread::sleep_for(std::chrono::milliseconds(700));
         EXPECT_EQ(Pending(file), 5u);
         ASSERT_TRUE(server_.Start()) << server_.error();
       }},
      {"stopped mid-shift and started again",
       [&](const std::string& file, linerec::LineSender& sender, const std::string&) {
         AddUnits(file, 0, 3);
         sender.Notify();
         ASSERT_TRUE(Drained(file));
         server_.Stop();
         AddUnits(file, 3, 4);
         sender.Notify();
         std::this_thread::sleep_for(std::chrono::milliseconds(500));
         EXPECT_EQ(Pending(file), 4u);
         ASSERT_TRUE(server_.Start()) << server_.error();
       }},
      {"a connection cut during a delivery",
       [&](const std::string& file, linerec::LineSender& sender, const std::string& db) {
         AddUnits(file, 0, 1);
         sender.Notify();
         ASSERT_TRUE(Drained(file));
         {
           TableLock lock(server_.ConnInfo(db));
           AddUnits(file, 1, 3);
           sender.Notify();
           // The sender's insert waits on the lock: cut its connection there.
           const auto end = Clock::now() + std::chrono::seconds(60);
           std::vector<std::vector<std::string>> cut;
           while (cut.empty() && Clock::now() < end) {
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
             cut = server_.Query(
                 "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                 " WHERE application_name = 'firmlift-cli' AND wait_event_type = 'Lock'",
                 db);
           }
           ASSERT_EQ(cut.size(), 1u);
           EXPECT_EQ(Pending(file), 3u);
         }
       }},
      {"rows delivered twice",
       [&](const std::string& file, linerec::LineSender& sender, const std::string&) {
         AddUnits(file, 0, 4);
         sender.Notify();
         ASSERT_TRUE(Drained(file));
         // As if the file had not been marked after the server took them.
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(db, "INSERT INTO outbox (unit_id) SELECT id FROM units", nullptr, nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(db);
         EXPECT_EQ(Pending(file), 4u);
         AddUnits(file, 4, 1);
         sender.Notify();
       }},
      {"a station's file from before the line's record",
       [&](const std::string& file, linerec::LineSender& sender, const std::string&) {
         // The file was taken back to its form before the line's record
         // (below) and brought up to date by the sender's opening; more
         // units follow the old ones.
         AddUnits(file, 10, 2);
         sender.Notify();
       }},
  };
  ASSERT_TRUE(server_.Start()) << server_.error();
  int n = 0;
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    const std::string db = server_.NewDatabase("fault" + std::to_string(++n));
    const std::string file = (dir_ / ("station" + std::to_string(n) + ".sqlite")).string();
    if (std::string(f.name).find("before") != std::string::npos) {
      // Today's file with three units, taken back to the columns and the
      // version it had before the line's record.
      AddUnits(file, 0, 3);
      sqlite3* db3 = nullptr;
      ASSERT_EQ(sqlite3_open(file.c_str(), &db3), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db3,
                             ("DROP TRIGGER units_job_uuid; DROP TRIGGER units_outbox; DROP TABLE outbox;"
                              "ALTER TABLE units DROP COLUMN host; ALTER TABLE units DROP COLUMN job_uuid;"
                              "PRAGMA user_version = " +
                              std::to_string(cli::UnitRecords::SchemaVersion() - 1))
                                 .c_str(),
                             nullptr, nullptr, nullptr),
                SQLITE_OK)
          << sqlite3_errmsg(db3);
      sqlite3_close(db3);
    }
    if (n == 1) server_.Stop();
    std::string error;
    auto sender = cli::StartLineSender(server_.ConnInfo(db), file, "station-pc", &error);
    ASSERT_TRUE(sender) << error;
    f.play(file, *sender, db);
    EXPECT_TRUE(Drained(file)) << Pending(file) << " rows still pending";
    sender->Stop(std::chrono::milliseconds(3000));
    ExpectEveryUnitOnce(file, db);
    if (HasFatalFailure()) return;
  }
}

// A row still open (its unit is being flashed) stays in the file; once it is
// closed it goes to the server, whole and once.
TEST_F(LineRecords, RowGoesToTheServerOnceItIsClosed) {
  ASSERT_TRUE(server_.Start()) << server_.error();
  const std::string db = server_.NewDatabase("open");
  const std::string file = (dir_ / "open.sqlite").string();
  AddUnits(file, 0, 1);
  std::string error;
  auto records = cli::UnitRecords::Open(file, &error);
  ASSERT_TRUE(records) << error;
  cli::UnitRecord open = Unit(1);
  open.state = "open";
  open.owner = "station-pc:1";
  ASSERT_TRUE(records->Add(open, &error)) << error;
  EXPECT_EQ(Pending(file), 1u);
  auto sender = cli::StartLineSender(server_.ConnInfo(db), file, "station-pc", &error);
  ASSERT_TRUE(sender) << error;
  EXPECT_TRUE(Drained(file));
  EXPECT_EQ(server_.Query("SELECT count(*) FROM firmlift.units", db)[0][0], "1");
  open.state = "interrupted";
  open.owner.clear();
  ASSERT_TRUE(records->Update(open, &error)) << error;
  EXPECT_EQ(Pending(file), 1u);
  sender->Notify();
  EXPECT_TRUE(Drained(file));
  sender->Stop(std::chrono::milliseconds(3000));
  ExpectEveryUnitOnce(file, db);
  EXPECT_EQ(server_.Query("SELECT state FROM firmlift.units WHERE job_uuid::text = '" + open.job_uuid + "'", db)[0][0],
            "interrupted");
}

// Stations that meet an empty database at once make it ready one after the
// other, and each delivers all it has.
TEST_F(LineRecords, StationsMeetingAnEmptyDatabaseAtOnceMakeItReadyOnce) {
  ASSERT_TRUE(server_.Start()) << server_.error();
  const std::string db = server_.NewDatabase("empty");
  std::vector<std::string> files;
  std::vector<std::unique_ptr<linerec::LineSender>> senders;
  for (int i = 0; i < 4; ++i) {
    files.push_back((dir_ / ("station" + std::to_string(i) + ".sqlite")).string());
    AddUnits(files.back(), 0, 2);
  }
  std::string error;
  for (const std::string& f : files) {
    senders.push_back(cli::StartLineSender(server_.ConnInfo(db), f, "station-pc", &error));
    ASSERT_TRUE(senders.back()) << error;
  }
  for (const std::string& f : files) EXPECT_TRUE(Drained(f)) << f;
  for (auto& s : senders) s->Stop(std::chrono::milliseconds(3000));
  EXPECT_EQ(server_.Query("SELECT count(*) FROM firmlift.units", db)[0][0], "8");
  EXPECT_EQ(server_.Query("SELECT count(*) FROM firmlift.schema_version", db)[0][0], "1");
}

// The schema script's roles: a station may insert and read and never makes
// tables; the owner makes an empty database ready; a reader only reads.
TEST_F(LineRecords, StationRoleMayOnlyInsertAndRead) {
  ASSERT_TRUE(server_.Start()) << server_.error();
  const std::string db = server_.NewDatabase("line");
  std::string out;
  ASSERT_EQ(server_.Psql(std::string(FIRMLIFT_SOURCE_DIR) + "/scripts/line-records.sql", db, &out), 0) << out;
  // Twice changes nothing.
  ASSERT_EQ(server_.Psql(std::string(FIRMLIFT_SOURCE_DIR) + "/scripts/line-records.sql", db, &out), 0) << out;
  const auto deadline = linerec::Clock::now() + std::chrono::seconds(60);
  const auto link = [&](const std::string& role) {
    std::string error;
    auto l = linerec::PgLink::Connect(server_.ConnInfo(db, role), deadline, nullptr, &error);
    EXPECT_TRUE(l) << error;
    return l;
  };
  std::string error;
  auto station = link("firmlift_station");
  ASSERT_TRUE(station);
  EXPECT_EQ(linerec::EnsureSchema(*station, cli::UnitRecords::SchemaVersion(), deadline, &error),
            linerec::Readiness::kNotAllowed);
  EXPECT_NE(error.find("owner"), std::string::npos) << error;
  EXPECT_EQ(server_.Query("SELECT to_regclass('firmlift.units') IS NULL", db)[0][0], "t");

  auto owner = link("firmlift_owner");
  ASSERT_TRUE(owner);
  ASSERT_EQ(linerec::EnsureSchema(*owner, cli::UnitRecords::SchemaVersion(), deadline, &error),
            linerec::Readiness::kReady)
      << error;
  EXPECT_EQ(server_.Query("SELECT version FROM firmlift.schema_version", db)[0][0],
            std::to_string(linerec::ServerSchemaVersion()));

  // The station delivers through its own role.
  const std::string file = (dir_ / "station.sqlite").string();
  AddUnits(file, 0, 3);
  auto sender = cli::StartLineSender(server_.ConnInfo(db, "firmlift_station"), file, "station-pc", &error);
  ASSERT_TRUE(sender) << error;
  EXPECT_TRUE(Drained(file));
  sender->Stop(std::chrono::milliseconds(3000));
  ExpectEveryUnitOnce(file, db);

  // What each role may not do: 42501 is "insufficient privilege".
  station = link("firmlift_station");
  auto reader = link("firmlift_reader");
  ASSERT_TRUE(station && reader);
  const struct {
    linerec::PgLink* who;
    const char* sql;
    bool allowed;
  } rights[] = {
      {station.get(), "SELECT count(*) FROM firmlift.units", true},
      {station.get(), "UPDATE firmlift.units SET ok = 1", false},
      {station.get(), "DELETE FROM firmlift.units", false},
      {station.get(), "TRUNCATE firmlift.units", false},
      {station.get(), "CREATE TABLE firmlift.other (x int)", false},
      {station.get(), "DROP TABLE firmlift.units", false},
      {reader.get(), "SELECT count(*) FROM firmlift.units", true},
      {reader.get(), "INSERT INTO firmlift.units (job_uuid, station_row, station, port, adapter_serial,"
                     " adapter_by_id, image_path, image_sha256, job, ok, code, code_name, step, dm_code_name,"
                     " duration_s, verify, retries, log_file, message) VALUES (gen_random_uuid(), 1, '', '', '',"
                     " '', '', '', '', 1, 0, '', '', '', 0, '', 0, '', '')",
       false},
  };
  for (const auto& r : rights) {
    SCOPED_TRACE(r.sql);
    const bool ok = r.who->Exec(r.sql, {}, deadline, &error).has_value();
    EXPECT_EQ(ok, r.allowed) << error;
    if (!r.allowed) {
      EXPECT_EQ(r.who->last_state(), "42501") << error;
    }
  }
  EXPECT_EQ(server_.Query("SELECT count(*) FROM firmlift.units", db)[0][0], "3");

  // The queries docs/production.md gives for the usual questions run as the
  // reader and find the units.
  std::ifstream docs(std::string(FIRMLIFT_SOURCE_DIR) + "/docs/production.md");
  std::vector<std::string> queries;
  bool inside = false;
  for (std::string line; std::getline(docs, line);) {
    if (line == "```sql") {
      inside = true;
      queries.emplace_back();
    } else if (line == "```") {
      inside = false;
    } else if (inside) {
      queries.back() += line + "\n";
    }
  }
  ASSERT_EQ(queries.size(), 3u);
  server_.Query("UPDATE firmlift.units SET started = now(), serial_number = '123456/D7'", db);
  for (const std::string& q : queries) {
    SCOPED_TRACE(q);
    const auto r = reader->Exec(q, {}, deadline, &error);
    ASSERT_TRUE(r) << error;
    EXPECT_GT(r->rows(), 0);
  }
}

TEST(LineConnInfo, PasswordsAndBadTextAreRefusedBeforeAnyConnection) {
  const struct {
    const char* conninfo;
    bool refused;
  } cases[] = {
      {"service=line", false},
      {"host=db.line.example dbname=line user=firmlift_station sslmode=verify-full", false},
      {"postgresql://firmlift_station@db.line.example/line?sslmode=verify-full", false},
      {"service=line password=secret", true},
      {"postgresql://firmlift_station:secret@db.line.example/line", true},
      {"host='unclosed", true},
      {"", true},
  };
  for (const auto& c : cases) {
    const std::string why = linerec::ConnInfoRefusal(c.conninfo);
    EXPECT_EQ(!why.empty(), c.refused) << c.conninfo << ": " << why;
    EXPECT_EQ(why.find("secret"), std::string::npos) << why;
  }
}

}  // namespace

namespace {

// `history --summary`: units by station and shift, a night shift across
// midnight kept whole, failures by the step that failed, reads not counted.
TEST(ShiftSummary, UnitsFailuresAndYieldPerStationAndShift) {
  const auto row = [](const std::string& station, const std::string& started, bool ok, const std::string& step,
                      const std::string& job = "flash") {
    cli::UnitRecord r;
    r.station = station;
    r.started = started;
    r.ok = ok;
    r.step = step;
    r.code_name = ok ? "Ok" : step.empty() ? "WorkerLost" : "StepFailed";
    r.job = job;
    return r;
  };
  const std::vector<cli::UnitRecord> rows = {
      row("line-7", "2027-01-14T05:59:59.000Z", true, ""),              // the night shift of the 13th
      row("line-7", "2027-01-14T06:00:00.000Z", false, "DmEraseChip"),  // the early shift
      row("line-7", "2027-01-14T07:10:00.000Z", true, ""),
      row("line-7", "2027-01-14T08:00:00.000Z", false, "DmEraseChip"),
      row("line-7", "2027-01-14T09:00:00.000Z", false, "Search"),
      row("line-7", "2027-01-14T10:00:00.000Z", false, ""),
      row("line-7", "2027-01-14T11:00:00.000Z", false, "DmReadFlash", "read"),  // no unit made
      row("line-7", "2027-01-14T23:30:00.000Z", true, ""),              // the night shift of the 14th ...
      row("line-7", "2027-01-15T01:00:00.000Z", false, "DmProgFlash"),  // ... after midnight
      row("line-8", "2027-01-14T06:30:00.000Z", true, ""),
  };
  const auto totals = cli::SummarizeShifts(rows, {6 * 60, 14 * 60, 22 * 60});
  ASSERT_EQ(totals.size(), 4u);
  const struct {
    const char* station;
    const char* shift;
    int units, failed;
    const char* failures;
  } want[] = {
      {"line-7", "2027-01-13 22:00", 1, 0, ""},
      {"line-7", "2027-01-14 06:00", 5, 4, "DmEraseChip 2, Search 1, WorkerLost 1"},
      {"line-7", "2027-01-14 22:00", 2, 1, "DmProgFlash 1"},
      {"line-8", "2027-01-14 06:00", 1, 0, ""},
  };
  for (size_t i = 0; i < totals.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(totals[i].station, want[i].station);
    EXPECT_EQ(totals[i].shift, want[i].shift);
    EXPECT_EQ(totals[i].units, want[i].units);
    EXPECT_EQ(totals[i].failed, want[i].failed);
    EXPECT_EQ(totals[i].FailureText(), want[i].failures);
  }
  EXPECT_DOUBLE_EQ(totals[1].yield(), 0.2);
  EXPECT_NE(cli::ShiftTable(totals).find("20.0%"), std::string::npos) << cli::ShiftTable(totals);
  EXPECT_NE(cli::ShiftCsv(totals).find("line-7,2027-01-14 06:00,5,1,4,20.0,\"DmEraseChip 2, Search 1, WorkerLost 1\""),
            std::string::npos)
      << cli::ShiftCsv(totals);
}

}  // namespace
