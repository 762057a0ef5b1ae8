// The driver contract: the sixteen operations that every database kind
// implements once, and the error they report failures with.
//
// A driver object stands for one open connection (its pool or client). It is
// shared: `DbManager` holds one reference, every command that works on it
// another, and the object closes its pool when the last reference goes. All
// operations are blocking and run on runtime worker threads; two operations
// of one object may run at the same time, so a driver serialises internally
// whatever its client cannot share.
//
// Operations that talk to the server take the task's `CancelToken` as their
// last argument. A driver registers a hook on it for the time a statement
// runs (sqlite3_interrupt, PQcancel, KILL QUERY, dbcancel), so that aborting
// the task stops the work on the server and not only the waiter.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime.hpp"
#include "json/json.hpp"
#include "models/indexes.hpp"
#include "models/query_result.hpp"
#include "models/routine.hpp"
#include "models/schema_object.hpp"
#include "models/table.hpp"

namespace tw {

//! A driver's failure; `what()` is the driver's or the server's message,
//! answered to the front end unchanged.
struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

//! The text of every operation on a connection id that is not live.
inline constexpr std::string_view kNotConnected = "Not connected";

using OptText = std::optional<std::string>;

class DbDriver {
 public:
  virtual ~DbDriver() = default;

  //! Blocking. Runs one statement of the editor in the context `database` /
  //! `schema` and answers its rows or its change count; `table_name` names
  //! the table the rows come from (for `primaryKeys`), else the driver finds
  //! it when the statement reads one plain table. Throws `DbError`.
  virtual QueryResult execute_query(std::string_view query, OptText table_name, OptText database,
                                    OptText schema, const CancelToken& cancel) = 0;

  //! Blocking. The tables of `catalog` / `schema` as rows. Throws `DbError`.
  virtual QueryResult get_table_list(OptText catalog, OptText schema, const CancelToken& cancel) = 0;

  //! Blocking. The stored routines as rows. Throws `DbError`.
  virtual QueryResult get_routine_list(OptText catalog, OptText schema, const CancelToken& cancel) = 0;

  //! Blocking. Every table and view (with their columns) for the object tree.
  virtual std::vector<DbObject> get_objects(const CancelToken& cancel) = 0;

  //! Blocking. Sets `column` to `value` in the rows whose key columns hold
  //! the values of `pks` (a JSON object keyed by column name).
  virtual RowChangeResult update_row(std::string_view table_name, const json::Value& pks,
                                     std::string_view column, const json::Value& value, OptText catalog,
                                     OptText schema, const CancelToken& cancel) = 0;

  //! Blocking. Inserts one row from `data` (a JSON object keyed by column).
  virtual RowChangeResult insert_row(std::string_view table_name, const json::Value& data, OptText catalog,
                                     OptText schema, const CancelToken& cancel) = 0;

  //! Blocking. The columns of one table for the table editor.
  virtual TableDefinition get_table_definition(std::string_view table_name, OptText catalog, OptText schema,
                                               const CancelToken& cancel) = 0;

  //! Blocking. Creates the table `definition` describes.
  virtual void create_table(const TableDefinition& definition, const CancelToken& cancel) = 0;

  //! Blocking. Changes the table from `old_definition` to `new_definition`.
  virtual void alter_table(const TableDefinition& old_definition, const TableDefinition& new_definition,
                           const CancelToken& cancel) = 0;

  //! Blocking (at most a catalog read). The statements `create_table`
  //! (no `old_definition`) or `alter_table` would run, for preview.
  virtual std::string generate_table_sql(const std::optional<TableDefinition>& old_definition,
                                         const TableDefinition& new_definition) = 0;

  //! Blocking. The source of one procedure or function.
  virtual RoutineDefinition get_routine_definition(std::string_view name, std::string_view routine_type,
                                                   OptText catalog, OptText schema,
                                                   const CancelToken& cancel) = 0;

  //! Blocking. Replaces a routine by `definition`.
  virtual void save_routine(const RoutineDefinition& definition, const CancelToken& cancel) = 0;

  //! Blocking. The source of one view.
  virtual ViewDefinition get_view_definition(std::string_view name, OptText catalog, OptText schema,
                                             const CancelToken& cancel) = 0;

  //! Blocking. Replaces a view by `definition`.
  virtual void save_view(const ViewDefinition& definition, const CancelToken& cancel) = 0;

  //! Blocking. The indexes and foreign keys of a table. The default answers
  //! two empty lists, whatever the table.
  virtual TableIndexes get_table_indexes(std::string_view table_name, OptText catalog, OptText schema,
                                         const CancelToken& cancel) {
    return TableIndexes{};
  }

  //! Blocking until the pool or client is closed. Never throws; later
  //! operations on this object fail.
  virtual void disconnect() noexcept = 0;
};

}  // namespace tw
