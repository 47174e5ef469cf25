// The unit records on a real SQLite file: rows written and read back whole,
// the filters of `history`, the CSV and JSON exports, and the schema's
// version: an older file is brought up to date, a newer one refused. The
// writer tells of each row it closes (the line's sender listens).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "updater/cli/json_line.h"
#include "updater/cli/record_writer.h"
#include "updater/cli/unit_records.h"

namespace fs = std::filesystem;

namespace {

class CliRecords : public ::testing::Test {
 protected:
  CliRecords() { fs::create_directories(dir_); }
  ~CliRecords() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static cli::UnitRecord Row(const std::string& started, const std::string& port, bool ok) {
    cli::UnitRecord r;
    r.started = started;
    r.ended = started;
    r.station = "line-7";
    r.port = port;
    r.adapter_serial = "A10KXYZ";
    r.adapter_by_id = "/dev/serial/by-id/usb-FTDI_X-if00-port0";
    r.image_path = "/srv/fw/release, \"final\".dup";
    r.image_sha256 = std::string(64, 'a');
    r.job = "flash";
    r.ok = ok;
    r.code = ok ? 0 : 3;
    r.code_name = ok ? "Ok" : "StepFailed";
    r.step = ok ? "" : "DmLogin";
    r.dm_code_name = ok ? "" : "kTimeOut";
    r.duration_s = 41.25;
    r.verify = "ok";
    r.retries = ok ? 0 : 2;
    r.log_file = "/home/l/firmlift-cli-COM3.log";
    r.message = ok ? "" : "line one\nline two";
    r.serial_number = "123456/D7";
    r.firmware_before = "0.9.0";
    r.firmware_after = ok ? "1.2.0" : "";  // a failed job never saw it restart
    return r;
  }
  fs::path dir_ = fs::temp_directory_path() / ("cli_records_" + std::to_string(::getpid()));
  std::string path_ = (dir_ / "sub/records.sqlite").string();
};

TEST_F(CliRecords, RowsComeBackWholeAndFiltered) {
  std::string error;
  {
    auto records = cli::UnitRecords::Open(path_, &error);
    ASSERT_TRUE(records) << error;
    for (auto r : {Row("2027-01-14T06:00:00.000Z", "COM3", true), Row("2027-01-14T07:00:00.000Z", "COM4", false),
                   Row("2027-01-15T06:00:00.000Z", "COM3", false)}) {
      ASSERT_TRUE(records->Add(r, &error)) << error;
      EXPECT_GT(r.id, 0);
    }
  }
  // Reopened, as the next shift's run does.
  auto records = cli::UnitRecords::Open(path_, &error);
  ASSERT_TRUE(records) << error;
  const auto all = records->Query({}, &error);
  ASSERT_EQ(all.size(), 3u) << error;
  const cli::UnitRecord want = Row("2027-01-14T07:00:00.000Z", "COM4", false);
  const cli::UnitRecord& got = all[1];
  EXPECT_EQ(cli::RecordJsonLine(got), [&] {
    cli::UnitRecord w = want;
    w.id = got.id;
    w.job_uuid = got.job_uuid;  // the file gives each row its own
    return cli::RecordJsonLine(w);
  }());
  const auto Filter = [](const std::string& since, const std::string& port, bool failed) {
    cli::RecordFilter f;
    f.since = since;
    f.port = port;
    f.failed_only = failed;
    return f;
  };
  const struct {
    cli::RecordFilter filter;
    size_t rows;
  } cases[] = {
      {Filter("2027-01-14T06:30:00.000Z", "", false), 2},
      {Filter("", "COM3", false), 2},
      {Filter("", "", true), 2},
      {Filter("", "COM3", true), 1},
      {Filter("2027-01-16", "", false), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(records->Query(c.filter, &error).size(), c.rows) << c.filter.since << c.filter.port;

  // CSV: a header, a row per record, fields with commas, quotes or line
  // breaks quoted.
  const std::string csv = cli::RecordsCsv(all);
  EXPECT_EQ(csv.substr(0, csv.find('\n')),
            "id,started,ended,station,port,adapter_serial,adapter_by_id,image_path,image_sha256,job,ok,code,code_name,"
            "step,dm_code_name,duration_s,verify,retries,log_file,message,serial_number,firmware_before,firmware_after,"
            "state,owner,attempt_failures,package_version,package_signature,host,job_uuid");
  EXPECT_NE(csv.find(",123456/D7,0.9.0,1.2.0,done,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",123456/D7,0.9.0,,done,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("," + all[0].job_uuid + "\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("," + all[1].job_uuid + "\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",\"/srv/fw/release, \"\"final\"\".dup\","), std::string::npos) << csv;
  EXPECT_NE(csv.find("\"line one\nline two\""), std::string::npos) << csv;
  // A cell a spreadsheet would run as a formula stays text.
  cli::UnitRecord formula = all[0];
  formula.station = "=HYPERLINK(\"http://x\",\"y\")";
  formula.serial_number = "@SUM(A1)";
  formula.message = "-1+2";
  formula.port = "+COM3";
  const std::string exported = cli::RecordsCsv({formula});
  for (const char* cell : {",\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",", ",\"'@SUM(A1)\",", ",\"'-1+2\",",
                           ",\"'+COM3\","})
    EXPECT_NE(exported.find(cell), std::string::npos) << cell << "\n" << exported;
  const auto parsed = cli::ParseJsonLine(cli::RecordJsonLine(all[0]));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(cli::TextField(*parsed, "serial_number"), "123456/D7");
  EXPECT_EQ(cli::TextField(*parsed, "firmware_before"), "0.9.0");
  EXPECT_EQ(cli::TextField(*parsed, "firmware_after"), "1.2.0");
}

TEST_F(CliRecords, FirstVersionFileKeepsItsRowsAndGainsIdentityColumns) {
  // A file as the first release of the records left it, with one row: made
  // by today's code, then taken back to that release's columns and version.
  std::string error;
  ASSERT_TRUE(cli::UnitRecords::Open(path_, &error)) << error;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  const char* v1 =
      "DROP TRIGGER units_job_uuid; DROP TRIGGER units_outbox; DROP TABLE outbox;"
      "ALTER TABLE units DROP COLUMN host; ALTER TABLE units DROP COLUMN job_uuid;"
      "DROP INDEX units_open;"
      "ALTER TABLE units DROP COLUMN state;"
      "ALTER TABLE units DROP COLUMN owner;"
      "ALTER TABLE units DROP COLUMN attempt_failures;"
      "ALTER TABLE units DROP COLUMN package_version;"
      "ALTER TABLE units DROP COLUMN package_signature;"
      "ALTER TABLE units DROP COLUMN serial_number;"
      "ALTER TABLE units DROP COLUMN firmware_before;"
      "ALTER TABLE units DROP COLUMN firmware_after;"
      "INSERT INTO units VALUES (7, '2027-01-13T06:00:00.000Z', '2027-01-13T06:01:00.000Z', 'line-7', 'COM3',"
      " 'A10KXYZ', '', 'old.dup', 'bb', 'flash', 1, 0, 'Ok', '', '', 40.5, '', 0, 'old.log', '');"
      "PRAGMA user_version = 1;";
  ASSERT_EQ(sqlite3_exec(db, v1, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);

  // history reads it as it stands, newer columns as their defaults, and
  // leaves it as it was.
  {
    auto reading = cli::UnitRecords::OpenReadOnly(path_, &error);
    ASSERT_TRUE(reading) << error;
    const auto old_rows = reading->Query({}, &error);
    ASSERT_EQ(old_rows.size(), 1u) << error;
    EXPECT_EQ(old_rows[0].image_path, "old.dup");
    EXPECT_EQ(old_rows[0].state, "done");
    EXPECT_EQ(old_rows[0].serial_number, "");
    // Nothing of it has reached a line's server.
    EXPECT_EQ(reading->Query(cli::PendingFilter(), &error).size(), 1u) << error;
  }

  auto records = cli::UnitRecords::Open(path_, &error);
  ASSERT_TRUE(records) << error;
  cli::UnitRecord fresh = Row("2027-01-14T06:00:00.000Z", "COM3", true);
  ASSERT_TRUE(records->Add(fresh, &error)) << error;
  const auto rows = records->Query({}, &error);
  ASSERT_EQ(rows.size(), 2u) << error;
  EXPECT_EQ(rows[0].id, 7);
  EXPECT_EQ(rows[0].image_path, "old.dup");
  EXPECT_EQ(rows[0].log_file, "old.log");
  EXPECT_EQ(rows[0].duration_s, 40.5);
  EXPECT_EQ(rows[0].serial_number, "");
  EXPECT_EQ(rows[0].firmware_before, "");
  EXPECT_EQ(rows[0].firmware_after, "");
  EXPECT_EQ(rows[1].id, fresh.id);
  EXPECT_EQ(rows[1].serial_number, "123456/D7");
  EXPECT_EQ(rows[1].firmware_after, "1.2.0");
  // The old row gained a UUID of its own and waits for the line's server
  // with the new one; a row written again without its UUID keeps it.
  EXPECT_EQ(rows[0].job_uuid.size(), 36u) << rows[0].job_uuid;
  EXPECT_NE(rows[0].job_uuid, rows[1].job_uuid);
  EXPECT_EQ(records->Query(cli::PendingFilter(), &error).size(), 2u) << error;
  cli::UnitRecord again = rows[1];
  again.job_uuid.clear();
  ASSERT_TRUE(records->Update(again, &error)) << error;
  EXPECT_EQ(records->Query({}, &error)[1].job_uuid, rows[1].job_uuid);
}

TEST_F(CliRecords, SchemaVersionIsKeptAndCheckedAtOpen) {
  fs::create_directories(fs::path(path_).parent_path());
  sqlite3* db = nullptr;
  // A file some other version left: older (0, nothing in it) is migrated;
  // newer is refused with its reason, and left as it was.
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  sqlite3_close(db);
  std::string error;
  {
    auto records = cli::UnitRecords::Open(path_, &error);
    ASSERT_TRUE(records) << error;
  }
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), cli::UnitRecords::SchemaVersion());
  sqlite3_finalize(s);
  const std::string newer = "PRAGMA user_version = " + std::to_string(cli::UnitRecords::SchemaVersion() + 1);
  ASSERT_EQ(sqlite3_exec(db, newer.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_FALSE(cli::UnitRecords::Open(path_, &error));
  EXPECT_NE(error.find("newer firmlift-cli"), std::string::npos) << error;
  // A file that is no database at all.
  const std::string junk = (dir_ / "junk.sqlite").string();
  FILE* f = std::fopen(junk.c_str(), "w");
  std::fputs("this is no database, but long enough to look at its header............", f);
  std::fclose(f);
  EXPECT_FALSE(cli::UnitRecords::Open(junk, &error));
  EXPECT_NE(error.find(junk), std::string::npos) << error;
}

// A row opened, written again and closed: the writer tells of the close
// alone, and only then does the row wait for the line's server, under the
// UUID the file gave it when it was opened.
TEST_F(CliRecords, WriterTellsOfClosedRowsWhichAloneArePending) {
  std::string error;
  auto file = cli::UnitRecords::Open(path_, &error);
  ASSERT_TRUE(file) << error;
  std::atomic<int> closed{0};
  cli::RecordWriter writer(cli::UnitRecords::Open(path_, &error), [&] { ++closed; });
  cli::UnitRecord row = Row("2027-01-14T06:00:00.000Z", "COM3", true);
  row.state = "open";
  row.owner = "station-pc:1";
  for (const char* step : {"Search", "DmEraseChip"}) {
    row.step = step;
    writer.Save(1, row);
  }
  EXPECT_TRUE(writer.Flush(10000).empty());
  EXPECT_EQ(closed.load(), 0);
  EXPECT_TRUE(file->Query(cli::PendingFilter(), &error).empty()) << error;
  const std::string uuid = file->Query({}, &error).at(0).job_uuid;
  row.state = "interrupted";
  row.owner.clear();
  writer.Save(1, row);
  EXPECT_TRUE(writer.Flush(10000).empty());
  EXPECT_EQ(closed.load(), 1);
  const auto pending = file->Query(cli::PendingFilter(), &error);
  ASSERT_EQ(pending.size(), 1u) << error;
  EXPECT_EQ(pending[0].state, "interrupted");
  EXPECT_EQ(pending[0].job_uuid, uuid);
}

}  // namespace
