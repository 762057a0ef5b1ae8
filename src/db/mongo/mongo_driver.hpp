// `MongoDriver`: the driver contract on MongoDB servers.
//
// Collections stand for tables and documents for rows. The object holds the
// working database of the connection (the saved database, else "test") and
// the pool of clients (client.hpp); it never changes after construction, so
// any number of operations share it without a lock, each on a client of
// its own.
//
// A query text is a collection name and an optional JSON filter
// (query_text.hpp); rows are the whole documents in the shapes of
// bson_json.hpp, keyed by `_id`. The row edits answer texts in the style of
// the MongoDB shell for the tab's message log. What MongoDB has no
// counterpart for (altering a collection's columns, stored routines, SQL
// views) answers an error, never a success that changed nothing.
//
// The operations live in one file per concern: execute.cpp (reads),
// catalog.cpp (the listings), edit.cpp (row edits and collections),
// mongo_driver.cpp (opening, the database rule and the refusals).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "db/common/session_texts.hpp"
#include "db/driver.hpp"
#include "db/driver_registry.hpp"
#include "db/mongo/client.hpp"
#include "db/mongo/register.hpp"

namespace tw::mongo {

//! The refusal of `alter_table` (and of its preview); the contract's default
//! operations answer these three texts through `refusal`.
inline constexpr std::string_view kAlterRefusal =
    "Changing the fields of a collection is not supported for MongoDB: documents carry their own fields.";
//! The refusal of the routine operations.
inline constexpr std::string_view kRoutineRefusal = "MongoDB does not support stored routines";
//! The refusal of the view operations.
inline constexpr std::string_view kViewRefusal = "MongoDB does not support SQL views";

//! The working database of a connection: `database` when present and not
//! empty, else "test".
std::string working_database(const std::optional<std::string>& database);

class MongoDriver : public DbDriver {
 public:
  //! Takes a share of `pool`; `database` is the working database. With
  //! `every_database` (a connection saved without a database) the object
  //! tree and the table lists show every database of the server, each
  //! under its own name, not the working database alone.
  MongoDriver(std::string database, std::shared_ptr<ClientPool> pool, bool every_database = false);

  //! Blocking (at most the connect time-out). Builds the connection string,
  //! pings the server and answers the driver. Throws `DbError` with the
  //! client's message (unreachable, refused login, bad host).
  static std::shared_ptr<MongoDriver> open(const ConnectionConfig& config);

  // `disconnect` does not block: later operations answer "Not connected";
  // running ones finish, and the clients close with the last holder of the
  // object.
  TW_DB_DRIVER_OPERATIONS;
  //! Blocking. As `execute_query` reads (a count, a page, a whole
  //! collection), keeping each document's bytes until the last has come
  //! (the columns are every field name the documents hold), then handing
  //! each to `sink` as typed cells (`DocumentCells`).
  void stream_query(std::string_view query, OptText table_name, OptText database, OptText schema, db::RowSink& sink,
                    const OpContext& op) override;
  //! Non-blocking. A new collection's text, `db.createCollection("name")`;
  //! with an old definition the refusal of `alter_table` (a collection's
  //! fields cannot be changed).
  std::string generate_table_sql(const std::optional<TableDefinition>& old_definition,
                                 const TableDefinition& new_definition, const OpContext& op) override;
  //! Blocking. The rows of `batch` as new documents, one by one on one
  //! client, each failure with the server's text. The numeric kind of a
  //! field is looked up once per batch, not once per row (see `insert_row`).
  db::BatchOutcome insert_rows(std::string_view table_name, const db::RowBatch& batch, OptText catalog, OptText schema,
                               const OpContext& op) override;
  //! Blocking. Whether the database of `catalog`, `schema` (the rule of
  //! `pick_database`, as the row edits use) lists a collection of that
  //! name. The default rule would ask `get_table_definition`, which knows
  //! no fields of a collection and so would find none present.
  bool table_exists(std::string_view table_name, OptText catalog, OptText schema, const OpContext& op) override;

  //! The working database.
  const std::string& database() const { return database_; }
  //! Whether the listings show every database (see the constructor).
  bool every_database() const { return every_database_; }

  //! The database of a row edit or a query: `first` when present (an empty
  //! text too), else `second` when present, else the working database.
  //! Throws `DbError` for a name holding a NUL.
  std::string pick_database(const OptText& first, const OptText& second) const;

 protected:
  //! The texts of what MongoDB has no counterpart for: changing a
  //! collection's fields, stored routines and SQL views.
  std::string refusal(Ability ability) const override;

 private:
  struct StatementRun;  // execute.cpp

  // Blocking while every client is in use. Throws "Not connected" after
  // `disconnect`, "Query cancelled by user" when `op` was cancelled.
  ClientPool::Lease borrow(const OpContext& op) const;
  // The collection names of `db_name`, in the server's order.
  std::vector<std::string> collection_names(const std::string& db_name, const OpContext& op) const;
  // The database names the server lists for this user, in its order.
  std::vector<std::string> database_names(const OpContext& op) const;

  std::string database_;
  std::shared_ptr<ClientPool> pool_;
  bool every_database_ = false;
  std::atomic<bool> closed_{false};
};

}  // namespace tw::mongo
