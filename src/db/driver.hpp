// The driver contract: the operations every database kind implements once,
// the optional ones a kind offers only when it has them (each refuses by
// default, with one text per ability) and the record of what a driver can
// do. The error they report failures with, `DbError`, is the kit's
// (db/common/db_error.hpp): the contract stands on the kit, which knows
// nothing of it.
//
// A driver object stands for one open connection (its pool or client). It is
// shared: `DbManager` holds one reference, every command that works on it
// another, and the object closes its pool when the last reference goes. All
// operations are blocking and run on runtime worker threads; two operations
// of one object may run at the same time, so a driver serialises internally
// whatever its client cannot share.
//
// Operations that talk to the server take an `OpContext` as their last
// argument: the task's `CancelToken` and, for work done behind an editor
// tab, the tab's session key. A driver registers a hook on the token for the
// time a statement runs (sqlite3_interrupt, PQcancel, KILL QUERY, dbcancel),
// so that aborting the task stops the work on the server and not only the
// waiter. A driver whose server keeps session state (transactions, SET,
// temporary tables) runs all work of one session key, in order, on one
// server session of its own, and work of different keys in parallel.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime.hpp"
#include "db/common/batch_insert.hpp"
#include "db/common/db_error.hpp"
#include "db/common/object_writer.hpp"
#include "db/common/op_context.hpp"
#include "db/common/row_sink.hpp"
#include "db/common/session_texts.hpp"
#include "json/json.hpp"
#include "models/connection.hpp"
#include "models/indexes.hpp"
#include "models/query_result.hpp"
#include "models/routine.hpp"
#include "models/schema_object.hpp"
#include "models/table.hpp"
#include "util/error.hpp"

namespace tw {

//! The text of every operation on a connection id that is not live.
inline constexpr std::string_view kNotConnected = "Not connected";

//! What an optional operation needs the driver to have.
enum class Ability {
  AlterTable,  //!< `alter_table` and its preview
  Routines,    //!< `get_routine_definition`, `save_routine`
  Views,       //!< `get_view_definition`, `save_view`
};

class DbDriver {
 public:
  virtual ~DbDriver() = default;

  //! Non-blocking. What this driver can do, decided when it connected and
  //! the same for the object's whole life; `connect` answers it.
  virtual DriverCapabilities capabilities() const = 0;

  //! Blocking. Runs one statement of the editor in the context `database` /
  //! `schema` and answers its rows or its change count; `table_name` names
  //! the table the rows come from (for `primaryKeys`), else the driver finds
  //! it when the statement reads one plain table. Throws `DbError`.
  virtual QueryResult execute_query(std::string_view query, OptText table_name, OptText database, OptText schema,
                                    const OpContext& op) = 0;

  //! Blocking. Runs `query` as `execute_query` does (`table_name` as
  //! there, for a driver that reads it) and hands its rows to `sink` as typed cells while they are read, so that
  //! no more than a row is held whatever the row count; a statement
  //! without rows hands on nothing, and statements without rows before or
  //! after the one that has them run as they come. A result's type names
  //! that need a catalog look-up may be left empty. Returns only when the
  //! sink took the whole result: throws `DbError` with `db::kSecondResultSet`
  //! when the text answers a second result set, with `kit::kCancelled`
  //! when `op` was cancelled before the stream ended (also when every row
  //! had been read by then: the user was told the work stopped), any other
  //! `DbError`, or what the sink throws. The default runs `execute_query`
  //! and hands on its whole result as JSON rows (`RowSink::json_rows`), for
  //! a driver whose client cannot stream.
  virtual void stream_query(std::string_view query, OptText table_name, OptText database, OptText schema,
                            db::RowSink& sink, const OpContext& op) {
    QueryResult r = execute_query(query, std::move(table_name), std::move(database), std::move(schema), op);
    if (r.moreResults && !r.moreResults->empty()) throw DbError(std::string(db::kSecondResultSet));
    if (!r.columns.empty()) sink.json_rows(r);
    if (op.cancel.cancelled()) throw DbError(std::string(kit::kCancelled));
  }

  //! Blocking. The tables of `catalog` / `schema` as rows. Throws `DbError`.
  virtual QueryResult get_table_list(OptText catalog, OptText schema, const OpContext& op) = 0;

  //! Blocking. The stored routines as rows. Throws `DbError`.
  virtual QueryResult get_routine_list(OptText catalog, OptText schema, const OpContext& op) = 0;

  //! Blocking. Every table and view (with their columns) for the object tree.
  virtual std::vector<DbObject> get_objects(const OpContext& op) = 0;

  //! Blocking. Writes the records `get_objects` answers into `out` (the
  //! `get_objects` command's answer). Throws `DbError`. The default writes
  //! what `get_objects` answers; a driver whose catalogs can be large
  //! writes straight from its rows instead.
  virtual void write_objects(db::ObjectWriter& out, const OpContext& op) {
    for (const auto& o : get_objects(op)) out.add(o);
  }

  //! Blocking. Sets `column` to `value` in the rows whose key columns hold
  //! the values of `pks` (a JSON object keyed by column name).
  virtual RowChangeResult update_row(std::string_view table_name, const json::Value& pks, std::string_view column,
                                     const json::Value& value, OptText catalog, OptText schema,
                                     const OpContext& op) = 0;

  //! Blocking. Inserts one row from `data` (a JSON object keyed by column).
  virtual RowChangeResult insert_row(std::string_view table_name, const json::Value& data, OptText catalog,
                                     OptText schema, const OpContext& op) = 0;

  //! Blocking. Inserts the rows of `batch` into `table_name`, one
  //! transaction per batch where the driver can; answers how many went in
  //! and which failed (with the driver's text), never throwing for a row.
  //! Throws `DbError` only when nothing could be tried (no connection). The
  //! default inserts row by row through `insert_row`.
  virtual db::BatchOutcome insert_rows(std::string_view table_name, const db::RowBatch& batch, OptText catalog,
                                       OptText schema, const OpContext& op);

  //! Blocking. Opens a stream of batches into `table_name` with the target
  //! `columns` (db/common/batch_insert.hpp): the import's path for many
  //! batches, on one connection held until the stream goes. Throws
  //! `DbError` when nothing could be opened. The default settles each batch
  //! as it comes through `insert_rows`; the stream refers to this driver.
  virtual std::unique_ptr<db::BatchStream> open_batch_stream(std::string_view table_name,
                                                             const std::vector<std::string>& columns, OptText catalog,
                                                             OptText schema, const OpContext& op);

  //! Blocking. Whether `table_name` exists. The default asks
  //! `get_table_definition` and counts a table with columns as present
  //! (a failed read as absent); a driver whose tables may have no fixed
  //! columns (a document store) answers from its catalog instead.
  virtual bool table_exists(std::string_view table_name, OptText catalog, OptText schema, const OpContext& op) {
    try {
      return !get_table_definition(table_name, std::move(catalog), std::move(schema), op).columns.empty();
    } catch (const DbError&) {
      return false;
    }
  }

  //! How this driver's SQL writes names and literals; none for a driver
  //! that speaks no SQL. The default is none.
  virtual std::optional<db::Dialect> sql_dialect() const { return std::nullopt; }

  //! Blocking. The columns of one table for the table editor.
  virtual TableDefinition get_table_definition(std::string_view table_name, OptText catalog, OptText schema,
                                               const OpContext& op) = 0;

  //! Blocking. Creates the table `definition` describes.
  virtual void create_table(const TableDefinition& definition, const OpContext& op) = 0;

  //! Blocking. Changes the table from `old_definition` to `new_definition`.
  //! Optional (`Ability::AlterTable`): the default refuses.
  virtual void alter_table(const TableDefinition& old_definition, const TableDefinition& new_definition,
                           const OpContext& op) {
    refuse(Ability::AlterTable);
  }

  //! Blocking (at most a catalog read). The statements `create_table`
  //! (no `old_definition`) or `alter_table` would run, for preview.
  //! Optional (`Ability::AlterTable`): the default refuses.
  virtual std::string generate_table_sql(const std::optional<TableDefinition>& old_definition,
                                         const TableDefinition& new_definition, const OpContext& op) {
    refuse(Ability::AlterTable);
  }

  //! Blocking. The source of one procedure or function. Optional
  //! (`Ability::Routines`): the default refuses.
  // The contract's form; overrides keep the names they are given.
  // NOLINTBEGIN(performance-unnecessary-value-param)
  virtual RoutineDefinition get_routine_definition(std::string_view name, std::string_view routine_type,
                                                   OptText catalog, OptText schema, const OpContext& op) {
    // NOLINTEND(performance-unnecessary-value-param)
    refuse(Ability::Routines);
  }

  //! Blocking. Replaces a routine by `definition`. Optional
  //! (`Ability::Routines`): the default refuses.
  virtual void save_routine(const RoutineDefinition& definition, const OpContext& op) { refuse(Ability::Routines); }

  //! Blocking. The source of one view. Optional (`Ability::Views`): the
  //! default refuses.
  // NOLINTNEXTLINE(performance-unnecessary-value-param): overrides keep the names they are given
  virtual ViewDefinition get_view_definition(std::string_view name, OptText catalog, OptText schema,
                                             const OpContext& op) {
    refuse(Ability::Views);
  }

  //! Blocking. Replaces a view by `definition`. Optional (`Ability::Views`):
  //! the default refuses.
  virtual void save_view(const ViewDefinition& definition, const OpContext& op) { refuse(Ability::Views); }

  //! Blocking. The indexes and foreign keys of a table. The default answers
  //! two empty lists, whatever the table.
  // NOLINTNEXTLINE(performance-unnecessary-value-param): overrides keep the names they are given
  virtual TableIndexes get_table_indexes(std::string_view table_name, OptText catalog, OptText schema,
                                         const OpContext& op) {
    return TableIndexes{};
  }

  //! Blocking until work of `session_key` that runs now has ended. Closes
  //! the server session pinned to that key (its tab was closed); the next
  //! work of the key starts a fresh one. Never throws. The default does
  //! nothing, for drivers without pinned sessions.
  virtual void release_session(std::string_view session_key) noexcept {}

  //! Blocking until the pool or client is closed. Never throws; later
  //! operations on this object fail.
  virtual void disconnect() noexcept = 0;

 protected:
  //! Non-blocking. The text an optional operation of `ability` answers on a
  //! driver that does not offer it. The default names the ability plainly;
  //! a driver whose kind words it otherwise overrides this, not the
  //! operations.
  virtual std::string refusal(Ability ability) const;

 private:
  [[noreturn]] void refuse(Ability ability) const { throw DbError(refusal(ability)); }
};

//! Declares, inside a driver class, its overrides of the operations every
//! driver implements (the pure virtual members of `DbDriver`), with the
//! contract's signatures: written once here, so no driver's list drifts from
//! the contract. The optional operations a driver offers it declares with
//! `TW_DB_DRIVER_TABLE_CHANGES`, `TW_DB_DRIVER_ROUTINES`, `TW_DB_DRIVER_VIEWS`
//! or itself.
#define TW_DB_DRIVER_OPERATIONS                                                                                        \
  DriverCapabilities capabilities() const override;                                                                    \
  QueryResult execute_query(std::string_view query, OptText table_name, OptText database, OptText schema,              \
                            const OpContext& op) override;                                                             \
  QueryResult get_table_list(OptText catalog, OptText schema, const OpContext& op) override;                           \
  QueryResult get_routine_list(OptText catalog, OptText schema, const OpContext& op) override;                         \
  std::vector<DbObject> get_objects(const OpContext& op) override;                                                     \
  RowChangeResult update_row(std::string_view table_name, const json::Value& pks, std::string_view column,             \
                             const json::Value& value, OptText catalog, OptText schema, const OpContext& op) override; \
  RowChangeResult insert_row(std::string_view table_name, const json::Value& data, OptText catalog, OptText schema,    \
                             const OpContext& op) override;                                                            \
  TableDefinition get_table_definition(std::string_view table_name, OptText catalog, OptText schema,                   \
                                       const OpContext& op) override;                                                  \
  void create_table(const TableDefinition& definition, const OpContext& op) override;                                  \
  void disconnect() noexcept override

//! Declares the overrides of the optional table-change operations.
#define TW_DB_DRIVER_TABLE_CHANGES                                                                                    \
  void alter_table(const TableDefinition& old_definition, const TableDefinition& new_definition, const OpContext& op) \
      override;                                                                                                       \
  std::string generate_table_sql(const std::optional<TableDefinition>& old_definition,                                \
                                 const TableDefinition& new_definition, const OpContext& op) override

//! Declares the overrides of the optional routine operations.
#define TW_DB_DRIVER_ROUTINES                                                                                     \
  RoutineDefinition get_routine_definition(std::string_view name, std::string_view routine_type, OptText catalog, \
                                           OptText schema, const OpContext& op) override;                         \
  void save_routine(const RoutineDefinition& definition, const OpContext& op) override

//! Declares the overrides of the optional view operations.
#define TW_DB_DRIVER_VIEWS                                                                                        \
  ViewDefinition get_view_definition(std::string_view name, OptText catalog, OptText schema, const OpContext& op) \
      override;                                                                                                   \
  void save_view(const ViewDefinition& definition, const OpContext& op) override

// The contract's form; overrides keep the names they are given.
// NOLINTBEGIN(performance-unnecessary-value-param)
inline std::string DbDriver::refusal(Ability ability) const {
  switch (ability) {
    case Ability::AlterTable:
      return "Changing a table's columns is not supported for this connection.";
    case Ability::Routines:
      return "Stored procedures and functions are not supported for this connection.";
    case Ability::Views:
      return "Views are not supported for this connection.";
  }
  return "This operation is not supported for this connection.";
}

inline std::unique_ptr<db::BatchStream> DbDriver::open_batch_stream(std::string_view table_name,
                                                                    const std::vector<std::string>&, OptText catalog,
                                                                    OptText schema, const OpContext& op) {
  return std::make_unique<db::EachBatchStream>(
      [this, table = std::string(table_name), catalog = std::move(catalog), schema = std::move(schema),
       op](const db::RowBatch& batch) { return insert_rows(table, batch, catalog, schema, op); });
}

inline db::BatchOutcome DbDriver::insert_rows(std::string_view table_name, const db::RowBatch& batch, OptText catalog,
                                              OptText schema, const OpContext& op) {
  // NOLINTEND(performance-unnecessary-value-param)
  db::BatchOutcome out;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    json::Value data = json::Value::object();
    for (std::size_t c = 0; c < batch.columns.size(); ++c) data[batch.columns[c]] = batch.value(i, c);
    try {
      insert_row(table_name, data, catalog, schema, op);
      ++out.inserted;
    } catch (const DbError& e) {
      out.failures.push_back({i, e.message()});
    }
  }
  return out;
}

}  // namespace tw
