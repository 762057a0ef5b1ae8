// The catalog query sets behind `get_objects`, one per server family:
//
//   v84     MySQL 8.4 and later: base tables and views by two statements
//           (all tables before all views), every value read as text and,
//           when the server sends it as a byte string, as its bytes.
//   v8      MySQL 5.7 and 8.0 to 8.3: tables and views by one statement in
//           one name order; values read as text only, so a name that
//           arrives as a byte string (binary flag) reads as empty and its
//           object is left out.
//   legacy  every other server, MariaDB included: the v8 set unchanged.
//
// Each listing is one catalog statement per kind (tables and views,
// columns, routines), never one per table, with the schema bound as a
// parameter; the records are built by pure functions over the fetched
// rows, which the tests drive with made-up metadata. The statements of a
// listing run side by side, each on a pooled connection of its own, so a
// listing takes about as long as its slowest statement (the columns). A
// statement that fails fails the listing with its error: a tree that
// silently lacks columns or routines would look complete.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/runtime.hpp"
#include "db/common/block_allocator.hpp"
#include "db/common/object_writer.hpp"
#include "db/mysql/connection.hpp"
#include "models/schema_object.hpp"

namespace tw::mysql {

//! How a catalog value is read.
enum class ReadRule {
  TextOnly,       // a string column without the binary flag, not NULL
  TextThenBytes,  // the same, else any string column's bytes as UTF-8 (U+FFFD for invalid)
};

//! A named cell by `rule`; nullopt when NULL or unreadable.
std::optional<std::string> read_cell(const Rows& rows, std::size_t row, const char* alias, ReadRule rule);

//! A cell of a column `m` by `rule` (`cell` null for SQL NULL).
std::optional<std::string> read_value(const ColumnMeta& m, const char* cell, std::size_t length, ReadRule rule);
//! The same as a view of the cell itself, or of `scratch` when the cell
//! must be mended; valid while both are.
std::optional<std::string_view> read_view(const ColumnMeta& m, const char* cell, std::size_t length, ReadRule rule,
                                          std::string& scratch);

//! The column lists of a listing by table (by schema and table when all
//! schemas are listed), built one catalog row at a time in any order of
//! tables; each list is in the order of the columns' ordinal positions,
//! and of the rows for columns without one. Each column is kept as the
//! JSON text the object writer gives it, all back to back in one text, so
//! tens of thousands of columns cost a few growing buffers rather than two
//! strings and a list slot each, and their text is written while the rows
//! arrive: a list whose rows came together and in order is written into
//! the answer as one run of that text.
class ColumnLists {
 public:
  explicit ColumnLists(bool all_schemas = false) : all_(all_schemas) {}
  //! One row, `position` its ordinal position; skipped when its table, or
  //! for all schemas its schema, is empty.
  void add(std::string_view schema, std::string_view table, std::string_view name, std::string_view type,
           std::optional<std::uint64_t> position = std::nullopt);
  //! Writes the list of a table as the columns of `out`'s open record and
  //! drops it; writes nothing when no row named it.
  void write(std::string_view schema, std::string_view table, db::ObjectWriter& out);

 private:
  // 16 bytes a column; `add` refuses a catalog whose text or column count
  // passes 2^31.
  struct Entry {
    std::uint32_t at;        // the column's text in `text_`
    std::uint32_t size;      //
    std::uint32_t position;  // the ordinal position, else the list's count before it
    std::int32_t next;       // the list's next entry, or -1
  };
  struct Chain {
    std::int32_t first = -1, last = -1;
    std::uint32_t count = 0;
    bool in_order = true;  // the positions rise along the chain
    bool together = true;  // its texts are one run of `text_`, separated by commas
  };
  static std::size_t end_of(const Entry& e) { return std::size_t{e.at} + e.size; }

  bool all_;
  // Both grow into megabytes on a large catalog.
  std::basic_string<char, std::char_traits<char>, db::BlockAllocator<char>> text_;
  std::vector<Entry, db::BlockAllocator<Entry>> entries_;
  std::string item_;  // the column being added
  std::unordered_map<std::string, Chain> lists_;
  Chain* last_ = nullptr;  // the list of the last row's table
  std::string last_schema_, last_table_;
};

//! The lists of column rows (aliases t, c, d, for all schemas s, and the
//! ordinal position o when present), every value read by `rule`.
ColumnLists column_lists(const Rows& rows, bool all_schemas, ReadRule rule);

//! Blocking. Runs one catalog statement with `params` bound and answers
//! all its rows; throws `DbError`. Called from several threads at once.
using CatalogQuery = std::function<Rows(const char* sql, const std::vector<Param>& params)>;

//! `sql` with each "?" replaced by the literal of the next of `params`
//! (texts as CONVERT(0x… USING utf8mb4)); only for our own statements,
//! which hold no other "?".
std::string with_literals(std::string_view sql, const std::vector<Param>& params);

//! A query that runs each statement on a connection borrowed from `pool`
//! for it alone (both must outlive the query). A caller holds no other
//! lease while it runs, so side-by-side statements never wait on each
//! other for a connection.
CatalogQuery pooled_catalog(Pool& pool, const CancelToken& cancel);

//! Blocking. Runs a column statement with `params` and answers its lists
//! (see `column_lists`); throws `DbError`.
using ColumnQuery =
    std::function<ColumnLists(const char* sql, const std::vector<Param>& params, bool all_schemas, ReadRule rule)>;

//! The column lists of `query`'s whole rows.
ColumnQuery columns_through(const CatalogQuery& query);

//! A column query that reads the rows as the server sends them, on a
//! connection borrowed from `pool` for it alone, and never holds the whole
//! result.
ColumnQuery streamed_columns(Pool& pool, const CancelToken& cancel);

//! The rows of several catalog statements, in statement order.
using CatalogRows = std::vector<Rows>;

//! The rows of a listing's statements and its column lists.
struct Listing {
  CatalogRows rows;
  ColumnLists columns;
};

//! Blocking. Runs `columns_sql` through `columns` (through `query` when
//! empty) beside `statements` (see `run_catalog`); throws the first
//! failure, after all have ended.
Listing run_listing(const CatalogQuery& query, const ColumnQuery& columns, const char* columns_sql,
                    const std::vector<const char*>& statements, const std::vector<Param>& params, bool all_schemas,
                    ReadRule rule);

//! Blocking. Runs `statements` one after the other through `query`, each
//! with `params`; throws the error of the first one that failed, after all
//! have run.
CatalogRows run_catalog(const CatalogQuery& query, const std::vector<const char*>& statements,
                        const std::vector<Param>& params);

//! The records of the tables-and-views rows (aliases n, tp, c and, for all
//! schemas, s), the column rows (t, c, d and s) and the routine rows (n, t
//! and s). `schema` names the one schema listed; nullopt lists all, each
//! record's catalog from its row. A missing column or routine result
//! (nullptr) counts as no rows.
std::vector<DbObject> build_objects(const std::optional<std::string>& schema, const Rows& tables, const Rows* columns,
                                    const Rows* routines, ReadRule rule);
//! The same with the column lists already built (their lists are taken).
std::vector<DbObject> build_objects(const std::optional<std::string>& schema, const Rows& tables, ColumnLists& columns,
                                    const Rows* routines, ReadRule rule);
//! The same records written into `out`; answers the catalogs they name.
std::vector<std::string> write_objects(const std::optional<std::string>& schema, const Rows& tables,
                                       ColumnLists& columns, const Rows* routines, ReadRule rule,
                                       db::ObjectWriter& out);

//! The records of the v84 one-schema listing: base tables, then views,
//! then routines.
std::vector<DbObject> build_objects_v84(const std::string& schema, const Rows& base_tables, const Rows& views,
                                        const Rows* columns, const Rows* routines);
std::vector<DbObject> build_objects_v84(const std::string& schema, const Rows& base_tables, const Rows& views,
                                        ColumnLists& columns, const Rows* routines);
std::vector<std::string> write_objects_v84(const std::string& schema, const Rows& base_tables, const Rows& views,
                                           ColumnLists& columns, const Rows* routines, db::ObjectWriter& out);

//! Adds one record of type "database" (name and catalog the database) for
//! each of `databases` that no record of `objects` has as its catalog, so a
//! database without tables still appears in the object tree.
void add_empty_databases(std::vector<DbObject>& objects, const std::vector<std::string>& databases);
//! The same for records written into `out`, `catalogs` being those they
//! name.
void write_empty_databases(std::vector<std::string> catalogs, const std::vector<std::string>& databases,
                           db::ObjectWriter& out);

//! The database names of the rows of `kDatabasesSql`.
std::vector<std::string> database_names(const Rows& rows);

//! The debug text of a list of objects (written to the log by the v8 set).
std::string debug_text(const std::vector<DbObject>& objects);

namespace v8 {
//! Blocking. Writes into `out` the objects of one schema when `database`
//! is present and not empty, else of the server's current database, else
//! of all schemas but the system ones. Throws `DbError`. The legacy set
//! (every other server, MariaDB included) is this one unchanged.
void write_objects_for_db(const std::optional<std::string>& database, Pool& pool, const CancelToken& cancel,
                          db::ObjectWriter& out);
//! The objects of `schema`, or of all schemas but the system ones when
//! nullopt, read by `query` (the columns through `columns`, else through
//! `query`). Throws the first failing statement's error.
std::vector<DbObject> list_objects(const std::optional<std::string>& schema, const CatalogQuery& query,
                                   const ColumnQuery& columns = {});
//! The same objects written into `out`.
void write_objects(const std::optional<std::string>& schema, const CatalogQuery& query, const ColumnQuery& columns,
                   db::ObjectWriter& out);
}  // namespace v8

namespace v84 {
//! Blocking. Writes into `out` the objects of `schema`, or of all schemas
//! but the system ones. Throws `DbError`.
void write_schema_objects(const std::string& schema, Pool& pool, const CancelToken& cancel, db::ObjectWriter& out);
void write_all_objects(Pool& pool, const CancelToken& cancel, db::ObjectWriter& out);
//! The one-schema and all-schemas listings read by `query`. Throw the
//! first failing statement's error.
//! The column statement runs through `columns`, else through `query`.
std::vector<DbObject> list_schema_objects(const std::string& schema, const CatalogQuery& query,
                                          const ColumnQuery& columns = {});
std::vector<DbObject> list_all_objects(const CatalogQuery& query, const ColumnQuery& columns = {});
//! The same objects written into `out`.
void write_schema_objects(const std::string& schema, const CatalogQuery& query, const ColumnQuery& columns,
                          db::ObjectWriter& out);
void write_all_objects(const CatalogQuery& query, const ColumnQuery& columns, db::ObjectWriter& out);
}  // namespace v84

//! The one-schema statements of the v8 set, the schema their one "?".
extern const char* const kSchemaTablesSql;
extern const char* const kSchemaColumnsSql;
extern const char* const kSchemaRoutinesSql;
namespace v84 {
//! The one-schema statements of the v84 set, the schema their one "?".
extern const char* const kBaseTablesSql;
extern const char* const kViewsSql;
extern const char* const kColumnsSql;
extern const char* const kRoutinesSql;
}  // namespace v84

//! The all-schemas statements shared by the sets.
extern const char* const kAllTablesSql;
extern const char* const kAllColumnsSql;
extern const char* const kAllRoutinesSql;
extern const char* const kDatabasesSql;

}  // namespace tw::mysql
