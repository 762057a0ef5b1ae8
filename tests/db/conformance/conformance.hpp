// The driver conformance suite: one set of cases that every driver must
// pass, run against each driver whose server is up here.
//
// A driver takes part through one entry, in a file of its own
// (<kind>_entry.cpp), which registers itself with `EntryRegistration`: how
// to open a fresh database of it (through the driver registry, as the
// application does), the way its dialect writes the fixtures' DDL, the
// values its read-back cases edit (read_back.hpp), and the cases that do
// not apply to it, each with the reason the skip prints. The cases
// themselves talk to the driver through `DbDriver` only; the fixtures set
// up tables and look behind the driver's back on a connection of their own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/driver.hpp"

namespace tw::test::conformance {

//! The behaviours the suite checks; an entry may mark some as not applying.
enum class Case {
  EmptyKey,
  NullKey,
  BinaryKey,
  DuplicateNames,
  NonUtf8Names,
  Wide64,
  ServerCancel,
  TabTransactions,
  TabParallel,
  TabBusy,
  ColumnRename,
  RenameBesideNewColumn,
  NewColumnPlace,
  LargeAnswer,
  SqlDump,
  SqlDumpValues,
  SecondResultSet,
  StreamCancel,
  NumberDigits,
  OfferedCapabilities,
  NameQuotes,
};

//! One fresh database of the driver under test, for one test; closed (and
//! removed) on destruction.
class Backend {
 public:
  virtual ~Backend() = default;
  //! The driver under test, opened through the driver registry. Owned here.
  virtual DbDriver& driver() = 0;
  //! Blocking. Runs fixture statements on a connection of the fixture's own,
  //! never the driver's; fails the test on an error.
  virtual void setup(const std::string& sql) = 0;
  //! Blocking. True while the dialect's long statement runs on the server.
  virtual bool long_statement_running() = 0;
  //! Blocking. The first column of every row of `sql`, read on the
  //! fixture's own connection as the kind's client gives it as text (none
  //! for NULL); fails the test on an error.
  virtual std::vector<std::optional<std::string>> texts(const std::string& sql) = 0;
  //! Blocking. Runs the SQL script in the file `path` on the test database
  //! with the kind's own command-line client in its default modes; answers
  //! what the client printed when it failed, none when it succeeded. The
  //! default has no client: it runs the script with `setup`.
  virtual std::optional<std::string> restore_with_client(const std::string& path);
};

//! A value that a dump must write back as the server holds it.
struct DumpValue {
  std::string what;  //!< what makes it awkward
  //! The column's type and attributes ("TIMESTAMP(6) NULL", "INT AS (id * 2) VIRTUAL").
  std::string column;
  //! The SQL the fixture inserts into the column; empty: the server gives
  //! the value (a generated or identity column).
  std::string value;
  //! A select-list item reading column `c` natively as a text that tells
  //! the value apart from every other (its bytes, storage class, instant).
  std::string native;
  //! Fixture statements run before the value is inserted (the mode it
  //! needs), and after.
  std::string before;
  std::string after;
};

//! Statement texts around result sets, for the export's stream.
struct ResultSetTexts {
  //! Fixture statements the texts need (a table `rs`, procedures).
  std::string setup;
  //! Texts that answer two result sets (a text of two SELECTs, a
  //! procedure that selects twice).
  std::vector<std::string> two_sets;
  //! Texts that answer the one result set `a` = 1 among statements that
  //! answer no rows, before it or after it.
  std::vector<std::string> one_set;
  //! What an export of a text of `two_sets` fails with.
  std::string refusal = std::string(db::kSecondResultSet);
};

//! How a driver's dialect writes what the fixtures need.
struct Dialect {
  std::string text;                   //!< a text column type
  std::string int64;                  //!< a signed 64-bit integer column type
  std::optional<std::string> uint64;  //!< an unsigned 64-bit one, where the kind has it
  std::string bytes_key;              //!< a byte-string type that can be a primary key
  std::string boolean = "BOOLEAN";    //!< a type whose cells read as true / false
  //! A byte-string literal of the bytes `hex` names ("00ff10").
  std::function<std::string(std::string_view hex)> bytes_literal;
  std::string begin = "BEGIN";
  std::string commit = "COMMIT";
  std::string rollback = "ROLLBACK";
  //! A statement that runs until it is cancelled; `long_statement_running`
  //! sees it on the server.
  std::string long_statement;
  //! A SELECT of `n` rows with columns `id` (1..n) and `txt` ("row number <id>").
  std::function<std::string(std::size_t n)> numbered_rows;
  //! Fixture statements that make table `odd` with one column named by the
  //! bytes "a\xff" (not UTF-8) and one row; empty when the kind has none.
  std::string non_utf8_column_table;
  //! An exact decimal column type of 38 digits, 20 of them after the
  //! point; none where the kind has no exact decimal type.
  std::optional<std::string> decimal;
  //! A select-list item that reads `column` as the server's own text.
  std::function<std::string(const std::string& column)> as_text = [](const std::string& c) { return c; };
  ResultSetTexts result_sets;
  //! The kind's awkward values for the dump case.
  std::vector<DumpValue> dump_values;
  //! Fixture statements that make a routine `cap_r` (it selects 1 when
  //! called), and the routine type the editor opens it by; empty where the
  //! kind has no routines.
  std::string routine;
  std::string routine_type = "PROCEDURE";
};

struct ReadBackSpec;  // read_back.hpp

struct DriverEntry {
  std::string name;              //!< the parameter name in test names
  DbType kind = DbType::Sqlite;  //!< whose facts and registration the driver has
  //! Why the driver cannot run here (its server is not up), else nullopt.
  std::function<std::optional<std::string>()> unavailable;
  //! Blocking. A fresh database named after `test_id` and the driver on it.
  std::function<std::unique_ptr<Backend>(const std::string& test_id)> open;
  Dialect dialect;
  //! The cases that do not apply to this kind, with the reason.
  std::map<Case, std::string> not_applicable;
  //! What the read-back cases edit and read (read_back_cases_test.cpp).
  std::shared_ptr<const ReadBackSpec> read_back;
};

//! Adds a driver to the suite: an entry file holds one, at namespace
//! scope, with the function that makes its entry.
struct EntryRegistration {
  explicit EntryRegistration(DriverEntry (*make)());
};

//! Every registered driver, in the order of their kinds.
const std::vector<DriverEntry>& driver_entries();

//! The suite's fixture: the entry of the parameter and its open backend.
class DriverConformance : public ::testing::TestWithParam<const DriverEntry*> {
 protected:
  //! Opens a fresh backend, or skips when the driver's server is not up.
  void SetUp() override;
  void TearDown() override { backend_.reset(); }

  //! Why `c` does not apply to the driver, or nullopt.
  std::optional<std::string> not_applicable(Case c) const;

  const DriverEntry& entry() const { return *GetParam(); }
  const Dialect& dialect() const { return GetParam()->dialect; }
  DbDriver& driver() { return backend_->driver(); }
  Backend& backend() { return *backend_; }

  //! Blocking. Runs `sql` through the driver as work of `tab` (none: no tab).
  QueryResult run(const std::string& sql, OptText tab = std::nullopt);
  //! The rows of `sql` as parsed JSON.
  json::Value rows(const std::string& sql, OptText tab = std::nullopt);

  std::unique_ptr<Backend> backend_;
};

//! Skips the running test when case `c` does not apply to its driver.
#define TW_SKIP_UNLESS_APPLIES(c)                           \
  do {                                                      \
    if (auto why = not_applicable(c)) GTEST_SKIP() << *why; \
  } while (0)

//! The name of a parameter in test names.
std::string entry_name(const ::testing::TestParamInfo<const DriverEntry*>& info);

//! Prints a parameter as its name (test listings stay the same from build to build).
void PrintTo(const DriverEntry* entry, std::ostream* os);

//! The entries as test parameters.
std::vector<const DriverEntry*> entry_params();

}  // namespace tw::test::conformance
