// `SqlServerDriver`: the driver contract on SQL Server, over one TDS
// client per server session (client.hpp).
//
// The work of no tab runs on the shared client, one operation at a time in
// arrival order (a session, db/common/session.hpp); each editor tab
// (session key) gets a client of its own, opened on the tab's first work,
// so a tab's transaction and its long statements never reach another tab.
// After `disconnect` every client is closed and every operation answers
// "Connection closed".
//
// Statements name tables as bracket-quoted [schema].[table] and write
// values as T-SQL literals (literals.hpp); our catalog reads write their
// names as N'…' literals, never as raw text.
//
// Files by concern: sqlserver_driver.cpp (connect, clients, statements and
// listings), catalog.cpp (object tree, table definition, module texts),
// edit.cpp (row edits and the import's batches), ddl.cpp (table DDL).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "db/common/session.hpp"
#include "db/common/session_map.hpp"
#include "db/driver.hpp"
#include "db/driver_registry.hpp"
#include "db/sqlserver/client.hpp"
#include "db/sqlserver/facts.hpp"
#include "db/sqlserver/literals.hpp"

namespace tw::sqlserver {

//! "Connection closed": every operation after `disconnect`.
inline constexpr std::string_view kConnectionClosed = "Connection closed";

//! One server session (db/common/session.hpp): a TDS client that runs one
//! operation at a time, in the order they came. Closing it stops a running
//! batch at its next check; work after the close answers "Connection
//! closed".
using Session = kit::Session<Client>;

//! Blocking (never: the client is opened by the first call). A session on
//! `options`, starting with `first` when given.
std::shared_ptr<Session> make_session(const LoginOptions& options, std::unique_ptr<Client> first = nullptr);

//! The rows one INSERT … VALUES list may hold.
inline constexpr std::size_t kMaxRowsPerInsert = 1000;

//! How the import writes a value into its multi-row INSERT, and an update
//! into the SELECT that reads its row back: as the value's T-SQL literal
//! (`column_literal` with the table's column kinds), nothing bound.
db::ValueBinder batch_binder(ColumnKinds kinds = {});

class SqlServerDriver : public DbDriver {
 public:
  //! `database`: the saved connection's database, unchanged.
  SqlServerDriver(LoginOptions options, std::optional<std::string> database, std::unique_ptr<Client> client);
  ~SqlServerDriver() override;

  //! Blocking. Logs in; throws `DbError` (bad sslMode, login refused, …).
  static std::shared_ptr<SqlServerDriver> open(const ConnectionConfig& config);

  TW_DB_DRIVER_OPERATIONS;
  TW_DB_DRIVER_TABLE_CHANGES;
  TW_DB_DRIVER_ROUTINES;
  TW_DB_DRIVER_VIEWS;
  void stream_query(std::string_view query, OptText table_name, OptText database, OptText schema, db::RowSink& sink,
                    const OpContext& op) override;
  std::optional<db::Dialect> sql_dialect() const override { return kDialect; }
  db::BatchOutcome insert_rows(std::string_view table_name, const db::RowBatch& batch, OptText catalog, OptText schema,
                               const OpContext& op) override;
  void release_session(std::string_view session_key) noexcept override;

  //! Blocking (see `kit::Session::enter`). The client of `op`'s tab, else
  //! the shared one, for one operation.
  Session::Use enter(const OpContext& op);

  //! Blocking. Runs one statement of ours on a locked client; answers the
  //! row counts. Throws `DbError`.
  std::uint64_t run_statement(Session::Use& use, const std::string& sql, const OpContext& op);

  //! Blocking. Runs one SELECT of ours on a locked client and answers the
  //! rows of its first result set, decoded as `execute_query` decodes them.
  //! Throws `DbError`.
  json::RawJsonArray read_rows(Session::Use& use, const std::string& sql, const OpContext& op);

 private:
  struct StatementRun;  // sqlserver_driver.cpp

  LoginOptions options_;
  std::optional<std::string> database_;
  std::shared_ptr<Session> shared_;
  std::unique_ptr<kit::SessionMap<Session>> tabs_;
  std::atomic<bool> closed_{false};
};

}  // namespace tw::sqlserver
