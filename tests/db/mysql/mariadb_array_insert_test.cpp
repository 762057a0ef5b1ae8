// The import's batches on the MariaDB test server, run on each of their
// paths: the server's load path fed from our own stream (LOAD DATA LOCAL
// INFILE), rows bound as arrays (the server's bulk operations) and the
// multi-row INSERT statements that MySQL servers get. Every case must give
// the same rows on each: failed rows named and the others kept, NULL and
// the empty text apart, bytes, NUL, tabs, line ends, quotes and
// backslashes stored as sent, a column of mixed kinds, columns with rules
// of their own (BIT, TINYINT(1), TIMESTAMP, DECIMAL), a batch larger than
// one array run, a batch inside the tab's transaction.
#include <gtest/gtest.h>

#include "db/mysql/edit.hpp"
#include "db/mysql/local_infile.hpp"
#include "io/import_run.hpp"
#include "mariadb_fixture.hpp"
#include "support/test_support.hpp"

namespace tw::test {
namespace {

enum class Path { Load, Arrays, MultiRow };

// The names are short: the fixture names each test's database after the
// test, cut at 60 characters, and the two paths must not share one.

class MariaDbArrays : public MariaDbTest, public ::testing::WithParamInterface<Path> {
 protected:
  void SetUp() override {
    MariaDbTest::SetUp();
    if (IsSkipped()) return;
    mysql::set_array_insert_disabled(GetParam() == Path::MultiRow);
    mysql::set_load_data_disabled(GetParam() != Path::Load);
    runs_before_ = mysql::array_insert_runs();
    loads_before_ = mysql::load_data_runs();
  }
  void TearDown() override {
    mysql::set_array_insert_disabled(false);
    mysql::set_load_data_disabled(false);
    MariaDbTest::TearDown();
  }

  //! The array runs made since the test began.
  std::uint64_t array_runs() const { return mysql::array_insert_runs() - runs_before_; }
  //! The loads tried since the test began.
  std::uint64_t loads() const { return mysql::load_data_runs() - loads_before_; }

  //! Checks that the path of the test's parameter did the work; a load
  //! that stored every row exactly needs no other path.
  void expect_path_taken(bool clean_batches = false) {
    switch (GetParam()) {
      case Path::Load:
        EXPECT_GT(loads(), 0u);
        if (clean_batches) {
          EXPECT_EQ(array_runs(), 0u);
        }
        break;
      case Path::Arrays:
        EXPECT_EQ(loads(), 0u);
        EXPECT_GT(array_runs(), 0u);
        break;
      case Path::MultiRow:
        EXPECT_EQ(loads(), 0u);
        EXPECT_EQ(array_runs(), 0u);
        break;
    }
  }

  //! Every row of `sql` on the admin connection, NULL as "NULL".
  std::vector<std::vector<std::string>> table(const std::string& sql) {
    mysql::Rows r = admin_->query(sql);
    std::vector<std::vector<std::string>> out;
    for (const auto& row : r.cells) {
      auto& o = out.emplace_back();
      for (const auto& c : row) o.push_back(c ? *c : "NULL");
    }
    return out;
  }

  std::uint64_t runs_before_ = 0;
  std::uint64_t loads_before_ = 0;
};

TEST_P(MariaDbArrays, ServerTakesArrays) {
  auto conn = mysql::Connection::open(params(db_));
  EXPECT_TRUE(conn->bulk_capable());
}

TEST_P(MariaDbArrays, CsvImportNamesBadRows) {
  TempDir dir;
  std::string csv = "id,name,score\n";
  for (int i = 1; i <= 3000; ++i) {
    csv += std::to_string(i) + ",\"O'n\\" + std::to_string(i) + "\"," + std::to_string(i % 10) + "\n";
  }
  csv += "7,duplicate,1\n";
  csv += "9001,bad score,abc\n";
  csv += "9002,,2\n";  // an empty field is the empty text, never NULL
  write_text_file(dir / "p.csv", csv);
  ImportConfig cfg;
  cfg.connectionId = "c";
  cfg.filePath = (dir / "p.csv").string();
  cfg.targetTable = "pe`ople ; --";
  cfg.catalog = db_;
  cfg.columnMappings = {{"id", "id"}, {"name", "na`me"}, {"score", "score"}};
  cfg.columnTypes = {{"id", "INT PRIMARY KEY"}, {"name", "VARCHAR(40)"}, {"score", "INT"}};
  cfg.hasHeader = true;
  std::vector<json::Value> events;
  io::import_data(*driver_, cfg, "r1", [&](const std::string& p) { events.push_back(json::parse(p)); });
  const json::Value& last = events.back();
  EXPECT_EQ(last["successCount"], 3001);
  EXPECT_EQ(last["errorCount"], 2);
  EXPECT_EQ(last["current"], 3003);
  EXPECT_EQ(last["message"], "Finished");
  std::string logs = last["logs"].dump();
  EXPECT_NE(logs.find("Row 3001 Error: error returned from database: 1062"), std::string::npos) << logs;
  EXPECT_NE(logs.find("Row 3002 Error: error returned from database: 1366"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("Row 3003 Error"), std::string::npos) << logs;
  EXPECT_EQ(table("SELECT COUNT(*), SUM(score), SUM(`na``me` IS NULL) FROM `pe``ople ; --`"),
            (std::vector<std::vector<std::string>>{{"3001", "13502", "0"}}));
  EXPECT_EQ(table("SELECT `na``me`, score FROM `pe``ople ; --` WHERE id IN (7, 9002) ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"O'n\\7", "7"}, {"", "2"}}));
  expect_path_taken();
}

// Hostile names and values through the driver's batch, read back as hex.
TEST_P(MariaDbArrays, ValuesStoredAsSent) {
  exec("CREATE TABLE `we``ird ; --` (n INT PRIMARY KEY, `t ``x` TEXT, b VARBINARY(16), i INT, d DECIMAL(6, 2))");
  struct Case {
    json::Value text, bytes, integer, decimal;
    std::vector<std::string> stored;  // HEX(t), HEX(b), i, d
  };
  const std::string nul_text("a\0b", 3);
  const std::vector<Case> cases = {
      {json::Value(), json::Value(), json::Value(), json::Value(), {"NULL", "NULL", "NULL", "NULL"}},
      {"", "", "0", "0", {"", "", "0", "0.00"}},
      {nul_text, "0x00FF275C", true, 1.5, {"610062", "00FF275C", "1", "1.50"}},
      {"O'Brien\\'); DROP TABLE x; --",
       "0xZZ",
       false,
       "-2.25",
       {"4F27427269656E5C27293B2044524F50205441424C4520783B202D2D", "30785A5A", "0", "-2.25"}},
      {"\xE2\x98\x83", "plain", 42, 7, {"E29883", "706C61696E", "42", "7.00"}},
      // A boolean among texts: the column changes kind in the batch.
      {true, "0x", json::Value(), json::Value(), {"31", "", "NULL", "NULL"}},
      {false, "0X4a", "12", json::Value(), {"30", "4A", "12", "NULL"}},
      // The load's own escapes and separators are data.
      {"a\tb\nc\r\n\\", "0x090A", "-0", "1e2", {"6109620A630D0A5C", "090A", "0", "100.00"}},
      {"\\N", "\\N", json::Value(), ".5", {"5C4E", "5C4E", "NULL", "0.50"}},
  };
  db::RowBatch batch;
  batch.columns = {"n", "t `x", "b", "i", "d"};
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    batch.add_row({static_cast<int>(k), c.text, c.bytes, c.integer, c.decimal});
  }
  db::BatchOutcome out = driver_->insert_rows("we`ird ; --", batch, db_, std::nullopt, OpContext{});
  EXPECT_EQ(out.inserted, cases.size());
  EXPECT_TRUE(out.failures.empty()) << out.failures[0].message;
  auto got = table("SELECT HEX(`t ``x`), HEX(b), i, d FROM `we``ird ; --` ORDER BY n");
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) EXPECT_EQ(got[k], cases[k].stored) << "case " << k;
  EXPECT_EQ(table("SELECT COUNT(*) FROM `we``ird ; --` WHERE `t ``x` IS NULL"),
            (std::vector<std::vector<std::string>>{{"1"}}));
  expect_path_taken(true);
}

// Columns whose values bind by a rule of their own take them alike on every
// path, and a text that is no number for a DECIMAL fails its row by name.
TEST_P(MariaDbArrays, KindedColumns) {
  exec("CREATE TABLE k (n INT PRIMARY KEY, flag TINYINT(1), bits BIT(64), ts TIMESTAMP(6) NULL, d DECIMAL(65,30))");
  db::RowBatch batch;
  batch.columns = {"n", "flag", "bits", "ts", "d"};
  const std::string dmin = "-99999999999999999999999999999999999.999999999999999999999999999999";
  batch.add_rows({
      {1, "true", "18446744073709551615", "2000-01-01 05:30:00.5+05:30", dmin},
      {2, false, 5, "2000-01-01 00:00:00", "1.5"},
      {3, "2", "0", json::Value(), "abc"},
      {4, "FALSE", json::parse("18446744073709551615"), "1999-12-31T23:59:59Z", json::Value()},
  });
  db::BatchOutcome out = driver_->insert_rows("k", batch, db_, std::nullopt, OpContext{});
  EXPECT_EQ(out.inserted, 3u);
  ASSERT_EQ(out.failures.size(), 1u);
  EXPECT_EQ(out.failures[0], (db::RowFailure{2, "Column `d` holds decimal numbers: \"abc\" is not a number"}));
  EXPECT_EQ(
      table("SELECT n, flag, HEX(bits), UNIX_TIMESTAMP(ts), d FROM k ORDER BY n"),
      (std::vector<std::vector<std::string>>{{"1", "1", "FFFFFFFFFFFFFFFF", "946684800.500000", dmin},
                                             {"2", "0", "5", "946684800.000000", "1.500000000000000000000000000000"},
                                             {"4", "0", "FFFFFFFFFFFFFFFF", "946684799.000000", "NULL"}}));
  expect_path_taken();
}

// A batch of more bytes than one array run: it goes in several runs (or
// statements), and one bad row in a late one undoes them all before the
// rerun row by row keeps every other row once.
TEST_P(MariaDbArrays, BatchPastTheByteBound) {
  exec("CREATE TABLE big (id INT PRIMARY KEY, v LONGTEXT)");
  const std::size_t rows = 14;
  const std::string value(mysql::kArrayRunBytes / 4, 'v');  // four rows fill a run
  db::RowBatch batch;
  batch.columns = {"id", "v"};
  for (std::size_t i = 0; i < rows; ++i) batch.add_row({static_cast<int>(i), value + std::to_string(i)});
  batch.add_row({3, "duplicate in the last piece"});
  db::BatchOutcome out = driver_->insert_rows("big", batch, db_, std::nullopt, OpContext{});
  EXPECT_EQ(out.inserted, rows);
  ASSERT_EQ(out.failures.size(), 1u);
  EXPECT_EQ(out.failures[0].index, rows);
  EXPECT_NE(out.failures[0].message.find("Duplicate entry '3'"), std::string::npos) << out.failures[0].message;
  EXPECT_EQ(table("SELECT COUNT(*), SUM(LENGTH(v)), MAX(RIGHT(v, 2)) FROM big"),
            (std::vector<std::vector<std::string>>{
                {std::to_string(rows), std::to_string(rows * value.size() + 10 + 2 * 4), "v9"}}));
  if (GetParam() != Path::MultiRow) {
    // Four rows to a run; the rerun binds no arrays. A load that skipped
    // the duplicate is undone and the arrays run instead.
    EXPECT_EQ(array_runs(), 4u);
  } else {
    EXPECT_EQ(array_runs(), 0u);
  }
}

TEST_P(MariaDbArrays, BatchInTabsTransaction) {
  exec("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)");
  const OptText tab = std::string("tab-1");
  const OpContext in_tab(CancelToken(), tab);
  driver_->execute_query("BEGIN", std::nullopt, std::nullopt, std::nullopt, in_tab);
  driver_->execute_query("INSERT INTO t VALUES (1, 'mine')", std::nullopt, std::nullopt, std::nullopt, in_tab);
  db::RowBatch batch;
  batch.columns = {"id", "v"};
  batch.add_rows({{2, "a"}, {1, "dup"}, {3, json::Value()}});
  db::BatchOutcome out = driver_->insert_rows("t", batch, db_, std::nullopt, in_tab);
  EXPECT_EQ(out.inserted, 2u);
  ASSERT_EQ(out.failures.size(), 1u);
  EXPECT_EQ(out.failures[0].index, 1u);
  EXPECT_NE(out.failures[0].message.find("Duplicate entry"), std::string::npos) << out.failures[0].message;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t"), "0");  // not committed yet
  driver_->execute_query("COMMIT", std::nullopt, std::nullopt, std::nullopt, in_tab);
  EXPECT_EQ(table("SELECT id, COALESCE(v, 'NULL') FROM t ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"1", "mine"}, {"2", "a"}, {"3", "NULL"}}));
  expect_path_taken();
}

// Imports into tables a rollback cannot wholly undo (MyISAM, Aria, an
// InnoDB table whose trigger writes to an Aria one) and into a plain InnoDB
// table, with bad rows in the middle and the server's default sql_mode:
// every good row lands once and as the file has it, every bad one is
// named. Row 2 is no number, row 4 repeats a key, and row 5 holds a
// decimal the server would round, with a note.
TEST_P(MariaDbArrays, EveryGoodRowOnceWhateverTheEngine) {
  struct Case {
    std::string name, setup;
    bool row_by_row;
    std::vector<std::vector<std::string>> stored;
    std::string row5;                               // the start of row 5's failure
    std::vector<std::vector<std::string>> trigger;  // the ids its trigger logged
  };
  const std::vector<std::vector<std::string>> exact = {{"1", "10", "1.50"}, {"3", "30", "3.00"}, {"6", "60", "6.00"}};
  const std::vector<std::vector<std::string>> kept_rounded = {
      {"1", "10", "1.50"}, {"3", "30", "3.00"}, {"5", "50", "5.56"}, {"6", "60", "6.00"}};
  const std::string undone = "The server would have changed a value of the row, so it was not stored (Note 1265: ";
  const std::string stayed =
      "The row was stored with a value the server changed, and the table cannot undo that (Note 1265: ";
  const std::string create = "CREATE TABLE t (id INT PRIMARY KEY, n INT, d DECIMAL(6, 2))";
  const std::vector<Case> cases = {
      {"MyISAM", create + " ENGINE=MyISAM", true, kept_rounded, stayed, {}},
      {"Aria", create + " ENGINE=Aria", true, kept_rounded, stayed, {}},
      // The trigger's write of row 5 stays: the row is undone after it.
      {"InnoDB, trigger into Aria",
       create + " ENGINE=InnoDB; CREATE TABLE tlog (id INT) ENGINE=Aria; "
                "CREATE TRIGGER tlog_ai AFTER INSERT ON t FOR EACH ROW INSERT INTO tlog VALUES (NEW.id)",
       true,
       exact,
       undone,
       {{"1"}, {"3"}, {"5"}, {"6"}}},
      {"InnoDB", create + " ENGINE=InnoDB", false, exact, undone, {}},
  };
  TempDir dir;
  write_text_file(dir / "t.csv", "id,n,d\n1,10,1.5\n2,abc,2\n3,30,3\n1,40,4\n5,50,5.555\n6,60,6\n");
  ImportConfig cfg;
  cfg.connectionId = "c";
  cfg.filePath = (dir / "t.csv").string();
  cfg.targetTable = "t";
  cfg.catalog = db_;
  cfg.columnMappings = {{"id", "id"}, {"n", "n"}, {"d", "d"}};
  cfg.hasHeader = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DROP TABLE IF EXISTS t, tlog");
    for (std::size_t start = 0; start < c.setup.size();) {
      std::size_t end = c.setup.find("; ", start);
      exec(c.setup.substr(start, end == std::string::npos ? std::string::npos : end - start));
      start = end == std::string::npos ? c.setup.size() : end + 2;
    }
    const std::uint64_t loads_before = loads(), runs_before = array_runs();
    std::vector<json::Value> events;
    io::import_data(*driver_, cfg, "r", [&](const std::string& p) { events.push_back(json::parse(p)); });
    const json::Value& last = events.back();
    EXPECT_EQ(last["successCount"], 3) << last["logs"].dump();
    EXPECT_EQ(last["errorCount"], 3);
    const std::vector<std::string> logs = last["logs"].get<std::vector<std::string>>();
    auto failure_of = [&](int row) {
      const std::string head = "Row " + std::to_string(row) + " Error: ";
      for (const auto& l : logs) {
        if (l.rfind(head, 0) == 0) return l.substr(head.size());
      }
      return std::string("(none)");
    };
    EXPECT_EQ(failure_of(2).rfind("error returned from database: 1366", 0), 0u) << failure_of(2);
    EXPECT_EQ(failure_of(4).rfind("error returned from database: 1062", 0), 0u) << failure_of(4);
    EXPECT_EQ(failure_of(5).rfind(c.row5, 0), 0u) << failure_of(5);
    for (int row : {1, 3, 6}) {
      EXPECT_EQ(failure_of(row), "(none)");
    }
    EXPECT_EQ(table("SELECT id, n, d FROM t ORDER BY id"), c.stored);
    if (!c.trigger.empty()) {
      EXPECT_EQ(table("SELECT id FROM tlog ORDER BY id"), c.trigger);
    }
    if (c.row_by_row) {
      EXPECT_EQ(loads(), loads_before);
      EXPECT_EQ(array_runs(), runs_before);
    }
  }
}

// A cell past the server's max_allowed_packet (16 MB on the test server)
// fails its row alone, before anything is sent that would make the server
// drop the connection and the rows before it; the load path takes it
// whole. Into a transactional table and one that is not.
TEST_P(MariaDbArrays, AnOversizedCellFailsItsRowAlone) {
  ASSERT_EQ(scalar("SELECT @@max_allowed_packet"), std::to_string(16u << 20));
  TempDir dir;
  std::string csv = "id,v\n1,a\n2,b\n3,c\n4," + std::string(20u << 20, 'x') + "\n5,e\n6,f\n";
  write_text_file(dir / "big.csv", csv);
  csv.clear();
  ImportConfig cfg;
  cfg.connectionId = "c";
  cfg.filePath = (dir / "big.csv").string();
  cfg.targetTable = "t";
  cfg.catalog = db_;
  cfg.columnMappings = {{"id", "id"}, {"v", "v"}};
  cfg.hasHeader = true;
  for (const std::string& engine : std::vector<std::string>{"InnoDB", "MyISAM"}) {
    SCOPED_TRACE(engine);
    exec("DROP TABLE IF EXISTS t");
    exec("CREATE TABLE t (id INT PRIMARY KEY, v LONGTEXT) ENGINE=" + engine);
    std::vector<json::Value> events;
    io::import_data(*driver_, cfg, "r", [&](const std::string& p) { events.push_back(json::parse(p)); });
    const json::Value& last = events.back();
    const bool loaded = GetParam() == Path::Load && engine == "InnoDB";
    EXPECT_EQ(last["successCount"], loaded ? 6 : 5);
    EXPECT_EQ(last["errorCount"], loaded ? 0 : 1);
    const std::string logs = last["logs"].dump();
    const bool named =
        logs.find("Row 4 Error: The row is larger than the server takes: it needs a packet of ") != std::string::npos &&
        logs.find(" bytes, and the server's max_allowed_packet is 16777216") != std::string::npos;
    EXPECT_EQ(named, !loaded) << logs;
    EXPECT_EQ(table("SELECT GROUP_CONCAT(id ORDER BY id), MAX(LENGTH(v)) FROM t"),
              (std::vector<std::vector<std::string>>{
                  {loaded ? "1,2,3,4,5,6" : "1,2,3,5,6", loaded ? std::to_string(20u << 20) : "1"}}));
  }
}

INSTANTIATE_TEST_SUITE_P(P, MariaDbArrays, ::testing::Values(Path::Load, Path::Arrays, Path::MultiRow),
                         [](const ::testing::TestParamInfo<Path>& info) {
                           switch (info.param) {
                             case Path::Load:
                               return std::string("Load");
                             case Path::Arrays:
                               return std::string("Arrays");
                             case Path::MultiRow:
                               break;
                           }
                           return std::string("MultiRow");
                         });

// A server that asks for a local file no load of ours offered gets nothing:
// a statement of the user's own naming a file reads no file.
TEST_F(MariaDbTest, LocalFilesTheServerNamesAreNeverRead) {
  exec("CREATE TABLE lf (line TEXT)");
  TempDir dir;
  write_text_file(dir / "secret.txt", "secret\n");
  std::string e =
      error_of([&] { run("LOAD DATA LOCAL INFILE '" + (dir / "secret.txt").string() + "' INTO TABLE lf"); });
  EXPECT_NE(e.find(mysql::kUnaskedFileText), std::string::npos) << e;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lf"), "0");
  EXPECT_EQ(rows("SELECT 1 AS one")[0]["one"], 1);  // the session goes on
}

}  // namespace
}  // namespace tw::test
