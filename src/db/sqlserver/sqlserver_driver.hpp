// `SqlServerDriver`: the driver contract on SQL Server, over one TDS
// client per server session (client.hpp).
//
// The work of no tab runs on the shared client, one operation at a time
// behind its lock; each editor tab (session key) gets a client of its own,
// opened on the tab's first work, so a tab's transaction and its long
// statements never reach another tab. After `disconnect` every client is
// closed and every operation answers "Connection closed".
//
// Statements name tables as bracket-quoted [schema].[table] and write
// values as T-SQL literals (literals.hpp); our catalog reads write their
// names as N'…' literals, never as raw text.
//
// Files by concern: sqlserver_driver.cpp (connect, clients, statements and
// listings), catalog.cpp (object tree, table definition, module texts),
// changes.cpp (row edits and table DDL).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "db/common/session_map.hpp"
#include "db/driver.hpp"
#include "db/driver_registry.hpp"
#include "db/sqlserver/client.hpp"
#include "db/sqlserver/literals.hpp"

namespace tw::sqlserver {

//! "Connection closed": every operation after `disconnect`.
inline constexpr std::string_view kConnectionClosed = "Connection closed";

//! One server session: a client behind a lock, opened on first use.
class Channel {
 public:
  //! `client` may be null: it is then opened with `options` on first use.
  Channel(LoginOptions options, std::unique_ptr<Client> client)
      : options_(std::move(options)), client_(std::move(client)) {
    if (client_) client_->set_stop_flag(&stopping_);
  }

  //! The client, locked for one operation.
  class Use {
   public:
    //! The locked client; valid while this use lives.
    Client& client() const { return *client_; }
    //! The same, for calls.
    Client* operator->() const { return client_; }

   private:
    friend class Channel;
    Use(std::unique_lock<std::timed_mutex> lock, Client* client) : lock_(std::move(lock)), client_(client) {}
    std::unique_lock<std::timed_mutex> lock_;
    Client* client_;
  };

  //! Blocking while another operation holds the client (or until `cancel`).
  //! Opens the client when needed. Throws `DbError`: "Connection closed",
  //! the cancel text, or the login's error.
  Use enter(const CancelToken& cancel);

  //! Blocking until the running operation ends (a running statement is
  //! stopped on the server first); closes the client for good.
  void close() noexcept;

 private:
  LoginOptions options_;
  std::timed_mutex mu_;
  std::unique_ptr<Client> client_;
  bool closed_ = false;
  std::atomic<bool> stopping_{false};
};

//! The rows one INSERT … VALUES list may hold.
inline constexpr std::size_t kMaxRowsPerInsert = 1000;

//! How the import writes a value into its multi-row INSERT: as the value's
//! T-SQL literal (`column_literal` with the table's columns of bytes),
//! nothing bound.
db::ValueBinder batch_binder(ByteColumns bytes = {});

class SqlServerDriver : public DbDriver {
 public:
  //! `database`: the saved connection's database, unchanged.
  SqlServerDriver(LoginOptions options, std::optional<std::string> database, std::unique_ptr<Client> client);
  ~SqlServerDriver() override;

  //! Blocking. Logs in; throws `DbError` (bad sslMode, login refused, …).
  static std::shared_ptr<SqlServerDriver> open(const ConnectionConfig& config);

  TW_DB_DRIVER_OPERATIONS;
  void stream_query(std::string_view query, OptText table_name, OptText database, OptText schema, db::RowSink& sink,
                    const OpContext& op) override;
  std::optional<db::Dialect> sql_dialect() const override { return db::kSqlServerDialect; }
  db::BatchOutcome insert_rows(std::string_view table_name, const db::RowBatch& batch, OptText catalog, OptText schema,
                               const OpContext& op) override;
  void release_session(std::string_view session_key) noexcept override;

  //! Blocking (see `Channel::enter`). The client of `op`'s tab, else the
  //! shared one, locked for one operation.
  Channel::Use enter(const OpContext& op);

  //! Blocking. Runs one statement of ours on a locked client; answers the
  //! row counts. Throws `DbError`.
  std::uint64_t run_statement(Channel::Use& use, const std::string& sql, const OpContext& op);

 private:
  // The rows of one catalog lookup of (table, schema): the first column of
  // each row as text; any failure answers an empty list.
  std::vector<std::string> lookup_names(std::string_view query, const std::string& table, const OptText& schema,
                                        const OpContext& op);

  LoginOptions options_;
  std::optional<std::string> database_;
  std::shared_ptr<Channel> shared_;
  std::unique_ptr<kit::SessionMap<Channel>> tabs_;
  std::atomic<bool> closed_{false};
};

//! Registers the opener of "sqlServer" connections; answers "Unknown".
void register_sqlserver_driver(DriverRegistry& registry);

}  // namespace tw::sqlserver
