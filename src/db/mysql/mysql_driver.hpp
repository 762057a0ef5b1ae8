// `MySqlDriver`: the driver contract on MySQL and MariaDB servers.
//
// The object holds what connect learned (the parsed server version and the
// current database, both fixed for its life), the pool for the work of no
// tab, the shared session for the editor's statements of no tab, and the
// sessions pinned to tabs (connection.hpp). It is shared by every running
// operation; each operation borrows its connection through `borrow` (or
// `session_for` for the editor's statements), which picks the tab's session
// when the work has a session key.
//
// Our own statements name every object together with its database (the
// catalog, else the schema, else the connection's current database), quote
// identifiers in backticks with backticks inside doubled, and bind every
// value as a parameter; only texts the user wrote (a routine or view body,
// a column type, a default expression) run as written.
//
// The operations live in one file per concern: execute.cpp (statements,
// table and routine lists), decode.cpp (cells), edit.cpp (row edits),
// import.cpp (the import's batches), ddl.cpp (CREATE/ALTER and the table
// definition), routines.cpp (routines and views), objects.cpp with v8.cpp (the legacy and v8 query sets) and
// v84.cpp (the object tree, one query set per server family), indexes.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "db/common/session_map.hpp"
#include "db/driver.hpp"
#include "db/driver_registry.hpp"
#include "db/mysql/connection.hpp"
#include "db/mysql/facts.hpp"

namespace tw::mysql {

//! A server's version text, parsed once at connect.
struct ServerVersion {
  std::string raw;      // the text as the server gave it
  std::string version;  // "major.minor.patch"
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  bool is_mariadb = false;

  bool operator==(const ServerVersion&) const = default;
};

//! Never fails. MariaDB when the lower-cased text contains "mariadb"; the
//! numbers are the first three pieces of the text before its first "-",
//! split at ".", that read as unsigned 32-bit decimals (others skipped).
ServerVersion parse_server_version(std::string_view text);

//! The catalog query sets, one per server family.
enum class QuerySet { Legacy, V8, V84 };

//! MariaDB (any version) and MySQL before 5.7 or 6.x/7.x: `Legacy`;
//! MySQL 5.7 and 8.0 to 8.3: `V8`; MySQL 8.4 and later: `V84`.
QuerySet choose_query_set(const ServerVersion& v);

class MySqlDriver : public DbDriver {
 public:
  //! `params`: the settings `pool`'s connections were opened with, which
  //! the sessions open theirs with.
  MySqlDriver(ServerVersion version, std::optional<std::string> database, const ConnectParams& params,
              std::shared_ptr<Pool> pool);
  ~MySqlDriver() override;

  //! Blocking. Opens the pool, probes the version and the current database.
  //! Throws `DbError` with the library's message (bad sslMode included).
  static std::shared_ptr<MySqlDriver> open(const ConnectionConfig& config);

  TW_DB_DRIVER_OPERATIONS;
  void write_objects(db::ObjectWriter& out, const OpContext& op) override;
  TW_DB_DRIVER_TABLE_CHANGES;
  TW_DB_DRIVER_ROUTINES;
  TW_DB_DRIVER_VIEWS;
  std::optional<db::Dialect> sql_dialect() const override { return kDialect; }
  void stream_query(std::string_view query, OptText table_name, OptText database, OptText schema, db::RowSink& sink,
                    const OpContext& op) override;
  db::BatchOutcome insert_rows(std::string_view table_name, const db::RowBatch& batch, OptText catalog, OptText schema,
                               const OpContext& op) override;
  TableIndexes get_table_indexes(std::string_view table_name, OptText catalog, OptText schema,
                                 const OpContext& op) override;
  void release_session(std::string_view session_key) noexcept override;

  const ServerVersion& server_version() const { return version_; }
  const std::optional<std::string>& database() const { return database_; }
  Pool& pool() const { return *pool_; }
  //! The shared session of the editor's statements of no tab.
  Session& session() const { return *session_; }
  //! The sessions pinned to tabs (tests).
  const kit::SessionMap<Session>& tab_sessions() const { return *tab_sessions_; }

  //! Blocking while earlier work of the same session runs. The session of
  //! `op`'s key (made on first use), else the shared one, entered for one
  //! call that runs `statement` (the editor's text, which the library does
  //! not read through `Connection`: refused first when it holds a NUL).
  //! Throws `DbError` (NUL, closed, too many tabs, time-out, aborted).
  Session::Use session_for(const OpContext& op, std::string_view statement = {});

  //! Blocking (see `session_for` and `Pool::acquire`). The connection one
  //! operation works on: its tab's session connection when `op` has a
  //! session key, else a pool lease; cancellable on the server.
  Borrowed borrow(const OpContext& op);

  //! The database of an object: `catalog`, else `schema` (presence decides),
  //! else the current database when not empty, else none.
  std::optional<std::string> object_database(const OptText& catalog, const OptText& schema) const;

 private:
  struct StatementRun;  // execute.cpp

  // Reads a routine's or a view's CREATE text on `conn`; throws MysqlError.
  std::string read_create_text(Connection& conn, const std::string& statement, int position,
                               const char* column_name) const;

  ServerVersion version_;
  std::optional<std::string> database_;
  std::shared_ptr<Pool> pool_;
  std::shared_ptr<Session> session_;
  std::unique_ptr<kit::SessionMap<Session>> tab_sessions_;
};

//! "`db`.`name`" or "`name`".
std::string qualified_name(const std::optional<std::string>& database, std::string_view name);

//! The indexes and foreign keys from the rows of the two catalog
//! statements (the grouping of `get_table_indexes`).
TableIndexes index_listing(const Rows& index_rows, const Rows& fk_rows);

//! A view text as it is run by `save_view`: unchanged when it already holds
//! "CREATE OR REPLACE" (ASCII case ignored), else its first "CREATE" made
//! into "CREATE OR REPLACE".
std::string create_or_replace(std::string_view text);

}  // namespace tw::mysql
