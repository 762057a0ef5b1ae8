// `SqliteDriver`: the driver contract on SQLite files.
//
// The driver holds only its connection pool (connection.hpp); disconnect
// closes it, which interrupts every statement still running on it. An SQLite file
// has one database and no schemas, so the catalog, schema and database
// arguments of the contract are accepted and ignored (and handed back where
// the answer carries them). Every operation holds one lent connection for
// all of its statements, so the primary-key lookup of a query, or the steps
// of a table rebuild, see the same database state as the statement itself.
//
// The operations live in one file per concern: execute.cpp (statements),
// catalog.cpp (listings, definitions, views), edit.cpp (row edits),
// ddl.cpp (CREATE and ALTER by rebuild).
#pragma once

#include <memory>
#include <string>

#include "db/driver.hpp"
#include "db/driver_registry.hpp"
#include "db/common/session_map.hpp"
#include "db/sqlite/connection.hpp"
#include "db/sqlite/facts.hpp"

namespace tw::sqlite {

//! The error text of every routine operation (the contract's refusal).
inline constexpr std::string_view kNoRoutines = "Stored procedures and functions are not supported in SQLite via SQL.";

class SqliteDriver : public DbDriver {
 public:
  //! Takes the pool (shared with the leases of running operations) of the
  //! file at `path`, where the tabs open their own connections.
  SqliteDriver(std::shared_ptr<Pool> pool, std::string path);
  ~SqliteDriver() override;

  //! Blocking. Opens the file at `path` (never creating it); throws `DbError`.
  static std::shared_ptr<SqliteDriver> open(const std::string& path);

  TW_DB_DRIVER_OPERATIONS;
  void write_objects(db::ObjectWriter& out, const OpContext& op) override;
  TW_DB_DRIVER_TABLE_CHANGES;
  TW_DB_DRIVER_VIEWS;
  std::optional<db::Dialect> sql_dialect() const override { return kDialect; }
  void stream_query(std::string_view query, OptText table_name, OptText database, OptText schema, db::RowSink& sink,
                    const OpContext& op) override;
  db::BatchOutcome insert_rows(std::string_view table_name, const db::RowBatch& batch, OptText catalog, OptText schema,
                               const OpContext& op) override;
  void release_session(std::string_view session_key) noexcept override;

  //! Blocking (a free connection, or the tab's running operation). The
  //! connection `op`'s work runs on: its tab's own when it has a session
  //! key (a private database: the pool's one), else a pool lease.
  Borrowed borrow(const OpContext& op);

  //! The pool (for tests).
  Pool& pool() const { return *pool_; }

 protected:
  //! Routines answer `kNoRoutines`: SQLite has none.
  std::string refusal(Ability ability) const override;

 private:
  struct StatementRun;  // execute.cpp

  std::shared_ptr<Pool> pool_;
  std::string path_;
  kit::SessionMap<Session> tabs_;
};

//! The names of the key columns of `table` in declaration order (empty
//! when the table is unknown). Never throws.
std::vector<std::string> primary_key_columns(sqlite3* db, const std::string& table);

//! One row of PRAGMA table_info (or table_xinfo).
struct PragmaColumn {
  std::string name;
  std::string type;
  bool not_null = false;
  std::optional<std::string> default_value;
  int pk = 0;
  //! table_xinfo's `hidden`: 0 a plain column, 1 a hidden column of a
  //! virtual table, 2 a VIRTUAL and 3 a STORED generated column.
  int hidden = 0;
};

//! Blocking. The rows of PRAGMA table_info for `table`, which leaves the
//! generated columns out; throws `DbError`.
std::vector<PragmaColumn> table_info(sqlite3* db, std::string_view table);

//! Blocking. The rows of PRAGMA table_xinfo for `table`: every column,
//! the generated ones among them, with `hidden`; throws `DbError`.
std::vector<PragmaColumn> table_xinfo(sqlite3* db, std::string_view table);

}  // namespace tw::sqlite
