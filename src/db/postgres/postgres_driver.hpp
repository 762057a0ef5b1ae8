// `PostgresDriver`: the driver contract on PostgreSQL servers.
//
// The object holds the saved database name (kept, never used as a schema),
// the pool for work of no tab and the sessions pinned to tabs
// (connection.hpp). Each operation borrows one connection through `borrow`
// and does all its work on it: the search-path switch, the statement, the
// key and column look-ups, the statements of one ALTER. A second acquire
// while holding a connection could starve a busy pool.
//
// Schemas: a call's schema, when given and not empty, is switched to (for
// the editor's statement, then reset before the connection is lent again)
// or written into the names (row edits, DDL, catalog reads); without one,
// names resolve by the connection's search path, the server's default on a
// pooled connection.
//
// The operations live in one file per concern: execute.cpp (statements),
// catalog.cpp (table, routine and object listings), decode.cpp (cells),
// edit.cpp (row edits), import.cpp (the import's batches), ddl.cpp (CREATE/ALTER and the table definition),
// routines.cpp (routines and views).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "db/common/dialect.hpp"
#include "db/common/session_map.hpp"
#include "db/driver.hpp"
#include "db/driver_registry.hpp"
#include "db/postgres/connection.hpp"
#include "db/postgres/facts.hpp"

namespace tw::postgres {

//! `"name"` with double quotes inside doubled.
std::string quote_ident(std::string_view name);

//! `"schema"."name"` when `schema` is present and not empty, else `"name"`.
std::string qualified(const OptText& schema, std::string_view name);

//! The schema a call names: present and not empty, else none.
OptText given_schema(const OptText& schema);

class PostgresDriver : public DbDriver {
 public:
  //! `params`: the settings `pool`'s connections were opened with, which
  //! the tabs' sessions open theirs with.
  PostgresDriver(OptText database, const ConnectParams& params, std::shared_ptr<Pool> pool);
  ~PostgresDriver() override;

  //! Blocking up to the connect time-out. Opens the pool (one connection).
  //! Throws `DbError` with libpq's message, or for a bad `sslMode`.
  static std::shared_ptr<PostgresDriver> open(const ConnectionConfig& config);

  TW_DB_DRIVER_OPERATIONS;
  void write_objects(db::ObjectWriter& out, const OpContext& op) override;
  TW_DB_DRIVER_TABLE_CHANGES;
  TW_DB_DRIVER_ROUTINES;
  TW_DB_DRIVER_VIEWS;
  void stream_query(std::string_view query, OptText table_name, OptText database, OptText schema, db::RowSink& sink,
                    const OpContext& op) override;
  std::optional<db::Dialect> sql_dialect() const override { return kDialect; }
  db::BatchOutcome insert_rows(std::string_view table_name, const db::RowBatch& batch, OptText catalog, OptText schema,
                               const OpContext& op) override;
  std::unique_ptr<db::BatchStream> open_batch_stream(std::string_view table_name,
                                                     const std::vector<std::string>& columns, OptText catalog,
                                                     OptText schema, const OpContext& op) override;
  void release_session(std::string_view session_key) noexcept override;

  //! The saved database name, unchanged.
  const OptText& database() const { return database_; }
  //! The pool of work of no tab (tests).
  Pool& pool() const { return *pool_; }
  //! The sessions pinned to tabs (tests).
  const kit::SessionMap<Session>& tab_sessions() const { return *tab_sessions_; }

  //! Blocking (see `Pool::acquire`, `Session::enter`). The connection one
  //! operation works on: its tab's session when `op` has a session key,
  //! else a pool lease. Throws `DbError`.
  Borrowed borrow(const OpContext& op);

  //! Blocking (a catalog read on `conn` the first time). The catalog name
  //! of a type oid outside the built-in list; cached for the driver's life.
  std::string type_name(Connection& conn, Oid type);

 private:
  struct StatementRun;  // execute.cpp

  OptText database_;
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<kit::SessionMap<Session>> tab_sessions_;
  std::mutex types_mu_;
  std::unordered_map<Oid, std::string> type_names_;
};

}  // namespace tw::postgres
