// The SQLite entry of the conformance suite: a database file in a temporary
// folder, its fixtures' SQL and the values its read-back cases edit.
#include <sqlite3.h>

#include "db/conformance/conformance.hpp"
#include "db/conformance/entry_support.hpp"
#include "db/conformance/read_back.hpp"
#include "support/test_support.hpp"

namespace tw::test::conformance {
namespace {

// Two connections share one file: `admin_`, a raw SQLite handle, makes the fixtures, probes the
// lock and reads what is stored, while `driver_` is the driver under test. What one writes the
// other sees only once it is committed.
class SqliteBackend : public Backend {
 public:
  SqliteBackend() {
    path_ = (dir_ / "conformance.db").string();
    if (sqlite3_open(path_.c_str(), &admin_) != SQLITE_OK) throw std::runtime_error("cannot create the test file");
    // The probe must see a lock held by another connection, not wait for it.
    sqlite3_busy_timeout(admin_, 0);
    // The single row matters: the long statement is an UPDATE of this table, and without a row to
    // update it would never evaluate its endless subquery.
    setup("CREATE TABLE tw_lock (v INTEGER); INSERT INTO tw_lock VALUES (0);");
    ConnectionConfig config;
    config.id = "conformance-sqlite";
    config.dbType = DbType::Sqlite;
    config.host = path_;
    driver_ = open_through_registry(config).driver;
  }

  ~SqliteBackend() override {
    if (driver_) driver_->disconnect();
    sqlite3_close(admin_);
  }

  DbDriver& driver() override { return *driver_; }

  // sqlite3_exec runs all the statements of the text in turn, so a whole dump can be passed. It
  // stops at the first error, and what ran before stays unless the text had opened a transaction.
  // A failed ASSERT leaves only this function, so the caller carries on.
  void setup(const std::string& sql) override {
    char* err = nullptr;
    int rc = sqlite3_exec(admin_, sql.c_str(), nullptr, nullptr, &err);
    std::string msg = err ? err : "";
    // The message belongs to SQLite and is copied before it is freed; after a success `err` is
    // null, which sqlite3_free accepts.
    sqlite3_free(err);
    ASSERT_EQ(rc, SQLITE_OK) << msg << "\n" << sql;
  }

  // The long statement is a write: while it runs it holds the file's write
  // lock, which this connection then cannot take.
  bool long_statement_running() override {
    // IMMEDIATE asks for the write lock at once. A plain BEGIN would put that off to the first
    // write and succeed even while the long statement runs.
    int rc = sqlite3_exec(admin_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    // The probe gives its own lock back straight away, or it would keep out the very statement the
    // test is waiting for.
    if (rc == SQLITE_OK) sqlite3_exec(admin_, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc == SQLITE_BUSY;
  }

  // Reads the first column of each row; an SQL NULL becomes an empty optional, which stays
  // distinct from a text of no characters. Only the first statement of `sql` is compiled.
  std::vector<std::optional<std::string>> texts(const std::string& sql) override {
    std::vector<std::optional<std::string>> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(admin_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(admin_) << "\n" << sql;
      return out;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      // The text is fetched before its length, because this call may convert the value and
      // sqlite3_column_bytes then counts the converted bytes. Taking that length keeps whatever
      // follows a NUL inside the text.
      const auto* text = sqlite3_column_text(st, 0);
      if (text) {
        out.emplace_back(std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(st, 0)));
      } else {
        out.emplace_back();
      }
    }
    // The loop also ends on an error, so anything but SQLITE_DONE fails the test; the message is
    // read before the statement is finalized.
    if (rc != SQLITE_DONE) ADD_FAILURE() << sqlite3_errmsg(admin_) << "\n" << sql;
    sqlite3_finalize(st);
    return out;
  }

  // With -bail the client stops at the first statement that fails instead of going on to the next
  // ones.
  std::optional<std::string> restore_with_client(const std::string& path) override {
    return run_client("sqlite3 -bail " + shell_word(path_), path);
  }

 private:
  // Declared first and so destroyed last, after the destructor has closed both connections to the
  // file inside it.
  TempDir dir_;
  std::string path_;
  sqlite3* admin_ = nullptr;
  std::shared_ptr<DbDriver> driver_;
};

std::vector<DumpValue> sqlite_dump_values() {
  // The dump test puts the column's quoted name in place of each `c` that stands alone. The
  // storage class tells 42 from '42', and hex() shows the bytes after a NUL, where quote() ends a
  // text. No part is ever NULL: 42 reads "integer:3432:42" and NULL reads "null::NULL".
  const std::string kind = "typeof(c) || ':' || hex(c) || ':' || quote(c)";
  // Twenty-one digits tell neighbouring doubles apart, which quote()'s
  // fifteen do not.
  const std::string real = "typeof(c) || ':' || printf('%!.20e', c)";
  // An empty value inserts the id alone, as the generated columns need; they are computed in every
  // row, so row 3 holds 6 and 'g3'. The two misread reals are whole numbers below 2^53, divided or
  // multiplied by powers of two. Both steps are exact in a double, so no decimal literal is parsed
  // on the way in.
  return {
      {"a text holding NUL, before further rows", "TEXT", "CAST(X'610062' AS TEXT)", kind, "", ""},
      {"a text that is no UTF-8", "TEXT", "CAST(X'ff61' AS TEXT)", kind, "", ""},
      {"a text holding CR LF and a lone CR", "TEXT", "'a' || char(13, 10) || 'b' || char(13)", kind, "", ""},
      {"bytes in a TEXT column", "TEXT", "X'00ff'", kind, "", ""},
      {"bytes that read as \"0x\" text", "", "X'3078303066660a'", kind, "", ""},
      {"a text that reads as bytes", "BLOB", "'0x00ff'", kind, "", ""},
      {"an integer in a BLOB column", "BLOB", "42", kind, "", ""},
      {"a real in a BLOB column", "BLOB", "1.5", kind, "", ""},
      {"an integral real in a column without a type", "", "1.0e15", kind, "", ""},
      {"an integral real in a REAL column", "REAL", "-3.0", kind, "", ""},
      // Reals whose shortest digits SQLite reads as a neighbouring double.
      {"a real of 15 digits sqlite3 misreads", "REAL", "(CAST(8033806184089715 AS REAL) / 9007199254740992)", real, "",
       ""},
      {"a large real sqlite3 misreads", "",
       "(CAST(7820633113800577 AS REAL) * 4611686018427387904 * 4611686018427387904 * 4611686018427387904 * "
       "4611686018427387904 * 4611686018427387904 * 4611686018427387904 * 4611686018427387904 * 4611686018427387904 * "
       "4398046511104)",
       real, "", ""},
      {"+Infinity", "REAL", "9e999", kind, "", ""},
      {"-Infinity without a type", "", "-9e999", kind, "", ""},
      {"the least 64-bit integer without a type", "", "-9223372036854775808", kind, "", ""},
      {"a text in an INTEGER column", "INTEGER", "'12abc'", kind, "", ""},
      {"0 and 1 in a BOOLEAN column", "BOOLEAN", "1", kind, "", ""},
      {"a VIRTUAL generated column", "INTEGER GENERATED ALWAYS AS (id * 2) VIRTUAL", "", kind, "", ""},
      {"a STORED generated column, in the short form", "AS ('g' || id) STORED", "", kind, "", ""},
  };
}

ReadBackSpec sqlite_read_back() {
  ReadBackSpec sqlite;
  // The trigger's WHEN keeps its own update from firing it again when
  // recursive triggers are on.
  sqlite.setup = sql_setup(
      "CREATE TABLE rb (id INTEGER PRIMARY KEY, n INTEGER, r REAL, t TEXT, b BOOLEAN, updated TEXT, "
      "nn TEXT NOT NULL);\n"
      "INSERT INTO rb (id, nn) VALUES (1, 'kept');\n"
      "CREATE TRIGGER rb_touch AFTER UPDATE ON rb WHEN NEW.updated IS NOT 'touched' BEGIN "
      "UPDATE rb SET updated = 'touched' WHERE id = NEW.id; END;");
  // All are applied in this order to row 1. Each typed value must differ from the shown one, since
  // the test also checks that they are unequal. The first edit serves again for the key that
  // matches no row.
  sqlite.edits = {
      {"n", R"("12")", "12"},        // INTEGER affinity turns the text into an integer
      {"n", R"("1e2")", "100"},      // and so a whole number written with an exponent
      {"r", "3", "3.0"},             // REAL affinity: a real
      {"t", "5", R"("5")"},          // TEXT affinity: a text
      {"b", R"("FALSE")", "false"},  // stored as 0, shown as false
  };
  // The first edit finds `updated` NULL and fires the trigger; at later edits the column already
  // holds this text, so WHEN is false and the value simply stays.
  sqlite.trigger = std::make_pair("updated", R"("touched")");
  // The edit does not touch the key itself: setting `v` fires the trigger, which moves id 1 to
  // 101, so the key {"id":1} finds nothing afterwards. The trigger watches `v` only, so its own
  // update of `id` does not fire it again.
  sqlite.lost_key = LostKey{
      "CREATE TABLE nr (id INTEGER PRIMARY KEY, v TEXT);\n"
      "INSERT INTO nr VALUES (1, 'a');\n"
      "CREATE TRIGGER nr_move AFTER UPDATE OF v ON nr BEGIN UPDATE nr SET id = id + 100 WHERE id = NEW.id; END;",
      R"({"id":1})",
      "v",
      R"("x")",
      "SELECT id || ':' || v FROM nr",
      "101:x"};
  // The declared type gives only an affinity, so some cells hold another storage class: 1.5 stays
  // a real in the INTEGER column, '12.50' becomes the real 12.5 under NUMERIC, and 1e308 * 10
  // overflows to infinity. The largest 64-bit integer would lose digits as a double.
  sqlite.types = {{"INTEGER", "9223372036854775807"},
                  {"REAL", "0.1"},
                  {"REAL", "1e308 * 10"},
                  {"TEXT", "'ünï ☃'"},
                  {"BLOB", "X'00ff'"},
                  {"BOOLEAN", "0"},
                  {"DATE", "'2024-02-29'"},
                  {"DATETIME", "1.5"},
                  {"NUMERIC", "'12.50'"},
                  {"", "'no type'"},
                  {"INTEGER", "1.5"},
                  {"TEXT", "NULL"}};
  return sqlite;
}

DriverEntry sqlite_entry() {
  DriverEntry sqlite;
  sqlite.kind = DbType::Sqlite;
  sqlite.name = "sqlite";
  sqlite.unavailable = [] { return std::optional<std::string>(); };
  // The test's id is not needed, as each backend has a file in a temporary folder of its own.
  sqlite.open = [](const std::string&) -> std::unique_ptr<Backend> { return std::make_unique<SqliteBackend>(); };
  sqlite.dialect.text = "TEXT";
  sqlite.dialect.int64 = "INTEGER";
  sqlite.dialect.bytes_key = "BLOB";
  // A DECIMAL column has NUMERIC affinity: it holds a double, not digits.
  sqlite.dialect.decimal = std::nullopt;
  sqlite.dialect.bytes_literal = hex_literal;
  // The recursion has no end condition, so count(*) never finishes and the statement runs until it
  // is interrupted.
  sqlite.dialect.long_statement =
      "UPDATE tw_lock SET v = (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
      "SELECT count(*) FROM c)";
  // Counts from 1 and adds a row while x is below `n`: 3 gives the ids 1, 2 and 3. The starting
  // row is always there, so 0 gives one row as well.
  sqlite.dialect.numbered_rows = [](std::size_t n) {
    return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(n) +
           ") SELECT x AS id, 'row number ' || x AS txt FROM c";
  };
  sqlite.dialect.dump_values = sqlite_dump_values();
  sqlite.dialect.non_utf8_column_table = "CREATE TABLE odd (\"a\xff\" INTEGER); INSERT INTO odd VALUES (1);";
  sqlite.dialect.result_sets.setup =
      "CREATE TABLE rs (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO rs VALUES (1, 'x');";
  // The last SELECT matches no row but still has a column, which makes it a result set, unlike the
  // UPDATE before it.
  sqlite.dialect.result_sets.two_sets = {"SELECT 1 AS a; SELECT 2 AS b",
                                         "SELECT 1 AS a; UPDATE rs SET v = 'y'; SELECT v FROM rs WHERE id = 0"};
  sqlite.dialect.result_sets.one_set = {"UPDATE rs SET v = 'y'; SELECT 1 AS a",
                                        "PRAGMA foreign_keys = ON; SELECT 1 AS a; UPDATE rs SET v = 'z';"};
  sqlite.read_back = std::make_shared<ReadBackSpec>(sqlite_read_back());
  return sqlite;
}

// Built during static initialisation, before InitGoogleTest evaluates the suites' parameters from
// entry_params().
const EntryRegistration kSqliteEntry(sqlite_entry);

}  // namespace
}  // namespace tw::test::conformance
