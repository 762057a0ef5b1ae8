// The v84 query set (MySQL 8.4 and later); see query_sets.hpp.
#include "db/mysql/query_sets.hpp"

namespace tw::mysql {
namespace v84 {

// Lists MySQL tables, views, columns and routines as database objects, either for one schema or
// for the whole server. The list functions create an ObjectWriter, pass it to the matching write
// function and turn the finished output into objects. The write functions run the catalog
// statements through run_listing, pass the row sets to the builders, then give the names the
// builders return to write_empty_databases. One schema needs its base tables and views merged into
// one table list first; the server-wide path passes its table rows on as they are.
const char* const kBaseTablesSql =
    "SELECT TABLE_NAME as n, TABLE_COMMENT as c\n"
    "         FROM information_schema.TABLES\n"
    "         WHERE TABLE_SCHEMA = ? AND TABLE_TYPE = 'BASE TABLE'\n"
    "         ORDER BY TABLE_NAME";
// Selects no comment column, so write_objects_v84 gives each view a null one.
const char* const kViewsSql =
    "SELECT TABLE_NAME as n\n"
    "         FROM information_schema.TABLES\n"
    "         WHERE TABLE_SCHEMA = ? AND TABLE_TYPE = 'VIEW'\n"
    "         ORDER BY TABLE_NAME";
// Unordered, with the ordinal positions (see the v8 set).
const char* const kColumnsSql =
    "SELECT TABLE_NAME as t, COLUMN_NAME as c, DATA_TYPE as d, ORDINAL_POSITION as o\n"
    "         FROM information_schema.COLUMNS\n"
    "         WHERE TABLE_SCHEMA = ?";
const char* const kRoutinesSql =
    "SELECT ROUTINE_NAME as n, ROUTINE_TYPE as t\n"
    "         FROM information_schema.ROUTINES\n"
    "         WHERE ROUTINE_SCHEMA = ?\n"
    "         ORDER BY ROUTINE_NAME";

}  // namespace v84

std::vector<DbObject> build_objects_v84(const std::string& schema, const Rows& base_tables, const Rows& views,
                                        const Rows* columns, const Rows* routines) {
  ColumnLists lists = columns ? column_lists(*columns, false, ReadRule::TextThenBytes) : ColumnLists(false);
  // `lists` is a named ColumnLists, so this picks the overload below rather than calling itself.
  // Null `columns` arrives there as an empty ColumnLists.
  return build_objects_v84(schema, base_tables, views, lists, routines);
}

std::vector<DbObject> build_objects_v84(const std::string& schema, const Rows& base_tables, const Rows& views,
                                        ColumnLists& columns, const Rows* routines) {
  db::ObjectWriter out;
  write_objects_v84(schema, base_tables, views, columns, routines, out);
  return db::objects_of(out.finish());
}

// Leaves finish() to the caller, which may still add to `out`. The returned names are what
// write_schema_objects passes to write_empty_databases.
std::vector<std::string> write_objects_v84(const std::string& schema, const Rows& base_tables, const Rows& views,
                                           ColumnLists& columns, const Rows* routines, db::ObjectWriter& out) {
  // The shared builder over one table list made of the base tables (type
  // "BASE TABLE"), then the views (type "VIEW", no comment), so all tables
  // come before all views; routines follow.
  ColumnMeta text_meta;
  text_meta.type = MYSQL_TYPE_VAR_STRING;
  Rows tables;
  auto meta_of = [&](const Rows& r, const char* name) {
    int i = r.find(name);
    // Copies the source column's metadata so its cells keep the type they were read with; a column
    // that is not found counts as text.
    ColumnMeta m = i >= 0 ? r.columns[static_cast<std::size_t>(i)] : text_meta;
    m.name = name;
    return m;
  };
  ColumnMeta tp = text_meta;
  tp.name = "tp";
  // The order n, tp, c must match the cells pushed in both loops below, as cells are matched to
  // columns by position.
  tables.columns = {meta_of(base_tables, "n"), tp, meta_of(base_tables, "c")};
  auto cell = [](const Rows& r, std::size_t row, int col) -> std::optional<std::string> {
    // A column that is not found gives a null cell instead of indexing with a negative number.
    return col >= 0 ? r.cells[row][static_cast<std::size_t>(col)] : std::nullopt;
  };
  int bn = base_tables.find("n"), bc = base_tables.find("c"), vn = views.find("n");
  for (std::size_t i = 0; i < base_tables.size(); ++i) {
    tables.cells.push_back({cell(base_tables, i, bn), std::string("BASE TABLE"), cell(base_tables, i, bc)});
  }
  // With two base tables and one view, rows 0 and 1 are "BASE TABLE" and row 2 is "VIEW".
  for (std::size_t i = 0; i < views.size(); ++i) {
    tables.cells.push_back({cell(views, i, vn), std::string("VIEW"), std::nullopt});
  }
  return write_objects(schema, tables, columns, routines, ReadRule::TextThenBytes, out);
}

namespace v84 {

std::vector<DbObject> list_schema_objects(const std::string& schema, const CatalogQuery& query,
                                          const ColumnQuery& columns) {
  db::ObjectWriter out;
  write_schema_objects(schema, query, columns, out);
  return db::objects_of(out.finish());
}

std::vector<DbObject> list_all_objects(const CatalogQuery& query, const ColumnQuery& columns) {
  db::ObjectWriter out;
  write_all_objects(query, columns, out);
  return db::objects_of(out.finish());
}

void write_schema_objects(const std::string& schema, const CatalogQuery& query, const ColumnQuery& columns,
                          db::ObjectWriter& out) {
  std::vector<Param> p{Param::of_text(schema)};
  // Each statement has a single placeholder, so the one parameter serves them all. Their order in
  // the braces fixes the indexes used below: 0 base tables, 1 views, 2 routines.
  Listing l = run_listing(query, columns, v84::kColumnsSql, {v84::kBaseTablesSql, v84::kViewsSql, v84::kRoutinesSql}, p,
                          false, ReadRule::TextThenBytes);
  auto catalogs = write_objects_v84(schema, l.rows[0], l.rows[1], l.columns, &l.rows[2], out);
  write_empty_databases(std::move(catalogs), {schema}, out);
}

void write_all_objects(const CatalogQuery& query, const ColumnQuery& columns, db::ObjectWriter& out) {
  Listing l = run_listing(query, columns, kAllColumnsSql, {kAllTablesSql, kAllRoutinesSql, kDatabasesSql}, {}, true,
                          ReadRule::TextThenBytes);
  // There is no separate view list here, so routines sit at index 1 and database names at 2. No
  // single schema applies, hence the nullopt.
  auto catalogs = write_objects(std::nullopt, l.rows[0], l.columns, &l.rows[1], ReadRule::TextThenBytes, out);
  write_empty_databases(std::move(catalogs), database_names(l.rows[2]), out);
}

void write_schema_objects(const std::string& schema, Pool& pool, const CancelToken& cancel, db::ObjectWriter& out) {
  // Both query objects are temporaries that live until this call returns, which covers the whole
  // listing.
  write_schema_objects(schema, pooled_catalog(pool, cancel), streamed_columns(pool, cancel), out);
}

void write_all_objects(Pool& pool, const CancelToken& cancel, db::ObjectWriter& out) {
  write_all_objects(pooled_catalog(pool, cancel), streamed_columns(pool, cancel), out);
}

}  // namespace v84
}  // namespace tw::mysql
