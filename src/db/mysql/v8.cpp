// The v8 query set (MySQL 5.7 and 8.0 to 8.3), the record builders that
// all sets share, and the value reading rules; see query_sets.hpp.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>
#include <future>
#include <unordered_map>
#include <unordered_set>

#include "db/mysql/decode.hpp"
#include "app/logging.hpp"
#include "db/mysql/query_sets.hpp"
#include "db/mysql/facts.hpp"
#include "db/sql_text.hpp"

namespace tw::mysql {
namespace {

std::shared_ptr<spdlog::logger> logger() { return log_target("app_lib::db::mysql"); }

std::string key_of(const std::string& s, const std::string& t) { return s + '\0' + t; }

std::string upper(std::string_view s) { return sql::ascii_upper(s); }

// An ordinal position as the text protocol sends it; none when it is not
// a number.
std::optional<std::uint64_t> ordinal_of(const char* text, std::size_t size) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text, text + size, n);
  if (ec != std::errc() || end != text + size) return std::nullopt;
  return n;
}

void append_opt(std::string& out, const std::optional<std::string>& v) {
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  append_json_string(out, *v);
  out += ")";
}

}  // namespace

// MariaDB reports a table WITH SYSTEM VERSIONING as 'SYSTEM VERSIONED': it
// is a table like any other, and without it in the list it would be missing
// from the tree (MySQL has no such type, so the list means the same there).
const char* const kSchemaTablesSql =
    "SELECT TABLE_NAME as n, TABLE_TYPE as tp, TABLE_COMMENT as c\n"
    "         FROM information_schema.TABLES\n"
    "         WHERE TABLE_SCHEMA = ? AND TABLE_TYPE IN ('BASE TABLE', 'SYSTEM VERSIONED', 'VIEW')\n"
    "         ORDER BY TABLE_NAME";
// Columns come unordered, each with its ordinal position: the lists are put
// in order as they are read, which spares the server a sort of every column
// of the schema (a third of its time on thousands of tables).
const char* const kSchemaColumnsSql =
    "SELECT TABLE_NAME as t, COLUMN_NAME as c, DATA_TYPE as d, ORDINAL_POSITION as o\n"
    "         FROM information_schema.COLUMNS\n"
    "         WHERE TABLE_SCHEMA = ?";
const char* const kSchemaRoutinesSql =
    "SELECT ROUTINE_NAME as n, ROUTINE_TYPE as t\n"
    "         FROM information_schema.ROUTINES\n"
    "         WHERE ROUTINE_SCHEMA = ?\n"
    "         ORDER BY ROUTINE_NAME";

const char* const kAllTablesSql =
    "SELECT TABLE_SCHEMA as s, TABLE_NAME as n, TABLE_TYPE as tp, TABLE_COMMENT as c\n"
    "         FROM information_schema.TABLES\n"
    "         WHERE TABLE_SCHEMA NOT IN ('information_schema','performance_schema','mysql','sys')\n"
    "           AND TABLE_TYPE IN ('BASE TABLE','SYSTEM VERSIONED','VIEW')\n"
    "         ORDER BY TABLE_SCHEMA, TABLE_NAME";
const char* const kAllColumnsSql =
    "SELECT TABLE_SCHEMA as s, TABLE_NAME as t, COLUMN_NAME as c, DATA_TYPE as d, ORDINAL_POSITION as o\n"
    "         FROM information_schema.COLUMNS\n"
    "         WHERE TABLE_SCHEMA NOT IN ('information_schema','performance_schema','mysql','sys')";
const char* const kAllRoutinesSql =
    "SELECT ROUTINE_SCHEMA as s, ROUTINE_NAME as n, ROUTINE_TYPE as t\n"
    "         FROM information_schema.ROUTINES\n"
    "         WHERE ROUTINE_SCHEMA NOT IN ('information_schema','performance_schema','mysql','sys')\n"
    "         ORDER BY ROUTINE_SCHEMA, ROUTINE_NAME";

const char* const kDatabasesSql =
    "SELECT SCHEMA_NAME as s FROM information_schema.SCHEMATA\n"
    "         WHERE SCHEMA_NAME NOT IN ('information_schema','performance_schema','mysql','sys')\n"
    "         ORDER BY SCHEMA_NAME";

void add_empty_databases(std::vector<DbObject>& objects, const std::vector<std::string>& databases) {
  std::unordered_set<std::string> seen;
  for (const auto& o : objects) {
    if (o.catalog) seen.insert(*o.catalog);
  }
  for (const auto& name : databases) {
    if (name.empty() || !seen.insert(name).second) continue;
    DbObject o;
    o.name = name;
    o.objectType = "database";
    o.catalog = name;
    objects.push_back(std::move(o));
  }
}

void write_empty_databases(std::vector<std::string> catalogs, const std::vector<std::string>& databases,
                           db::ObjectWriter& out) {
  std::unordered_set<std::string> seen(std::make_move_iterator(catalogs.begin()),
                                       std::make_move_iterator(catalogs.end()));
  for (const auto& name : databases) {
    if (name.empty() || !seen.insert(name).second) continue;
    out.begin_object(name, "database", std::nullopt, name);
    out.end_object();
  }
}

std::string with_literals(std::string_view sql, const std::vector<Param>& params) {
  std::string out;
  out.reserve(sql.size() + 64);
  std::size_t next = 0;
  for (char c : sql) {
    if (c != '?' || next >= params.size()) {
      out += c;
      continue;
    }
    const Param& p = params[next++];
    switch (p.kind) {
      case Param::Null:
        out += "NULL";
        break;
      case Param::Int:
        out += p.is_unsigned ? std::to_string(static_cast<std::uint64_t>(p.integer)) : std::to_string(p.integer);
        break;
      case Param::Text:
      case Param::Bytes:
        // Hex digits read the same in every sql_mode and character set,
        // and a literal (with its character set's introducer), unlike an
        // expression such as CONVERT(... USING ...), is a value the server
        // looks the schema up by: the catalog tables then read only the
        // folder of the schema named instead of every database's tables.
        out += p.text.empty()
                   ? std::string("''")
                   : "_utf8mb4 " +
                         kDialect.bytes_literal({reinterpret_cast<const unsigned char*>(p.text.data()), p.text.size()});
        break;
    }
  }
  return out;
}

CatalogQuery pooled_catalog(Pool& pool, const CancelToken& cancel) {
  return [&pool, &cancel](const char* sql, const std::vector<Param>& params) {
    Borrowed lease = lend(Borrowed(pool.acquire(cancel)), cancel);
    // The text protocol: a prepared statement's rows cost the client a
    // call per cell, several times the server's time on a large catalog.
    return lease->query(with_literals(sql, params));
  };
}

CatalogRows run_catalog(const CatalogQuery& query, const std::vector<const char*>& statements,
                        const std::vector<Param>& params) {
  // One connection for all: each of these statements is quick beside the
  // column listing running meanwhile, and every connection more is a
  // thread the server starts and a login it checks while it lists.
  CatalogRows out(statements.size());
  std::exception_ptr failure;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    try {
      out[i] = query(statements[i], params);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  return out;
}

ColumnQuery columns_through(const CatalogQuery& query) {
  return [query](const char* sql, const std::vector<Param>& params, bool all_schemas, ReadRule rule) {
    return column_lists(query(sql, params), all_schemas, rule);
  };
}

Listing run_listing(const CatalogQuery& query, const ColumnQuery& columns, const char* columns_sql,
                    const std::vector<const char*>& statements, const std::vector<Param>& params, bool all_schemas,
                    ReadRule rule) {
  const ColumnQuery lists = columns ? columns : columns_through(query);
  // The column statement, the slowest by far, runs on this thread, which
  // borrows the pool's idle connection before the other thread has
  // started: it need not wait for a connection to be opened. It stays one
  // statement: a MariaDB server builds the answer of a catalog statement in
  // a temporary table before it sends a row, and statements building
  // theirs at once mostly wait on each other inside the server. Parts of
  // it by a function of the table name, side by side on connections of
  // their own, took longer than the whole (5,000 tables: 55 ms whole, 86
  // ms for two halves at once, 93 ms for four), and starting the other
  // statements only once its answer was built gained nothing either.
  auto catalog_job = std::async(std::launch::async, [&] { return run_catalog(query, statements, params); });
  Listing out;
  std::exception_ptr failure;
  try {
    out.columns = lists(columns_sql, params, all_schemas, rule);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    out.rows = catalog_job.get();
  } catch (...) {
    failure = std::current_exception();  // the statements' failure comes first, as before
  }
  if (failure) std::rethrow_exception(failure);
  return out;
}

std::vector<std::string> database_names(const Rows& r) {
  std::vector<std::string> out;
  out.reserve(r.size());
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (auto name = read_cell(r, i, "s", ReadRule::TextThenBytes)) out.push_back(std::move(*name));
  }
  return out;
}

std::optional<std::string> read_value(const ColumnMeta& m, const char* cell, std::size_t length, ReadRule rule) {
  if (!cell || !m.is_string_type()) return std::nullopt;
  std::string_view v(cell, length);
  if (!m.is_binary() && is_valid_utf8(v)) return std::string(v);
  if (rule == ReadRule::TextThenBytes) return lossy_utf8(v);
  return std::nullopt;
}

std::optional<std::string_view> read_view(const ColumnMeta& m, const char* cell, std::size_t length, ReadRule rule,
                                          std::string& scratch) {
  if (!cell || !m.is_string_type()) return std::nullopt;
  std::string_view v(cell, length);
  if (!m.is_binary() && is_valid_utf8(v)) return v;
  if (rule != ReadRule::TextThenBytes) return std::nullopt;
  scratch = lossy_utf8(v);
  return std::string_view(scratch);
}

std::optional<std::string> read_cell(const Rows& rows, std::size_t row, const char* alias, ReadRule rule) {
  int col = rows.find(alias);
  if (col < 0) return std::nullopt;
  const ColumnMeta& m = rows.columns[static_cast<std::size_t>(col)];
  const auto& cell = rows.cells[row][static_cast<std::size_t>(col)];
  return read_value(m, cell ? cell->data() : nullptr, cell ? cell->size() : 0, rule);
}

void ColumnLists::add(std::string_view schema, std::string_view table, std::string_view name, std::string_view type,
                      std::optional<std::uint64_t> position) {
  if (table.empty() || (all_ && schema.empty())) return;
  // The rows of a table mostly come together: the list of the last row's
  // table is kept at hand, so most rows cost no lookup.
  std::string_view s = all_ ? schema : std::string_view();
  if (!last_ || last_schema_ != s || last_table_ != table) {
    last_ = &lists_[key_of(std::string(s), std::string(table))];
    last_schema_.assign(s);
    last_table_.assign(table);
  }
  constexpr std::size_t kMaxText = std::numeric_limits<std::int32_t>::max();
  if (entries_.size() >= kMaxText) throw DbError("The catalog has too many columns to list.");
  item_.clear();
  db::ObjectWriter::append_column(item_, name, type);
  if (text_.size() + item_.size() + 1 > kMaxText) throw DbError("The catalog has too many columns to list.");
  // A column that follows its list's last one in the text joins its run,
  // which is then written as it stands.
  const bool joins = last_->last >= 0 && end_of(entries_[static_cast<std::size_t>(last_->last)]) == text_.size();
  if (last_->last >= 0 && !joins) last_->together = false;
  if (joins) text_ += ',';
  const std::size_t from = text_.size();
  text_ += item_;
  const auto at = static_cast<std::int32_t>(entries_.size());
  const auto pos = static_cast<std::uint32_t>(std::min<std::uint64_t>(position.value_or(last_->count), kMaxText));
  entries_.push_back({static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(text_.size() - from), pos, -1});
  if (last_->last >= 0) {
    Entry& before = entries_[static_cast<std::size_t>(last_->last)];
    if (pos < before.position) last_->in_order = false;
    before.next = at;
  } else {
    last_->first = at;
  }
  last_->last = at;
  ++last_->count;
}

void ColumnLists::write(std::string_view schema, std::string_view table, db::ObjectWriter& out) {
  auto it = lists_.find(key_of(std::string(all_ ? schema : std::string_view()), std::string(table)));
  if (it == lists_.end()) return;
  const Chain chain = it->second;
  lists_.erase(it);
  last_ = nullptr;
  const std::string_view text(text_);
  if (chain.together && chain.in_order) {
    const std::size_t from = entries_[static_cast<std::size_t>(chain.first)].at;
    out.columns_text(text.substr(from, end_of(entries_[static_cast<std::size_t>(chain.last)]) - from));
    return;
  }
  std::vector<const Entry*> order;
  order.reserve(chain.count);
  for (std::int32_t i = chain.first; i >= 0; i = entries_[static_cast<std::size_t>(i)].next)
    order.push_back(&entries_[static_cast<std::size_t>(i)]);
  if (!chain.in_order) {
    std::stable_sort(order.begin(), order.end(),
                     [](const Entry* a, const Entry* b) { return a->position < b->position; });
  }
  for (const Entry* e : order) out.columns_text(text.substr(e->at, e->size));
}

ColumnLists column_lists(const Rows& rows, bool all_schemas, ReadRule rule) {
  ColumnLists out(all_schemas);
  auto text = [&](std::size_t i, const char* a) { return read_cell(rows, i, a, rule).value_or(""); };
  const int o = rows.find("o");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::optional<std::uint64_t> position;
    if (o >= 0) {
      const auto& cell = rows.cells[i][static_cast<std::size_t>(o)];
      if (cell) position = ordinal_of(cell->data(), cell->size());
    }
    out.add(all_schemas ? text(i, "s") : std::string(), text(i, "t"), text(i, "c"), text(i, "d"), position);
  }
  return out;
}

ColumnQuery streamed_columns(Pool& pool, const CancelToken& cancel) {
  return [&pool, &cancel](const char* sql, const std::vector<Param>& params, bool all_schemas, ReadRule rule) {
    // Tens of thousands of rows go straight from the library's row buffer
    // into the lists, never held as a whole result.
    Borrowed lease = lend(Borrowed(pool.acquire(cancel)), cancel);
    Connection& conn = lease.conn();
    const std::string text = with_literals(sql, params);
    conn.check_statement(text);
    conn.touch();
    MYSQL* m = conn.handle();
    if (mysql_real_query(m, text.data(), static_cast<unsigned long>(text.size())) != 0) throw conn.failure();
    MYSQL_RES* res = mysql_use_result(m);
    if (!res) throw conn.failure();
    std::vector<ColumnMeta> metas;
    const unsigned n = mysql_num_fields(res);
    MYSQL_FIELD* fields = mysql_fetch_fields(res);
    for (unsigned i = 0; i < n; ++i) metas.push_back(column_meta(fields[i]));
    auto at = [&](const char* alias) {
      for (unsigned i = 0; i < n; ++i) {
        if (metas[i].name == alias) return static_cast<int>(i);
      }
      return -1;
    };
    const int s = at("s"), t = at("t"), c = at("c"), d = at("d"), o = at("o");
    ColumnLists out(all_schemas);
    std::string scratch[4];  // a mended cell of each of s, t, c and d
    auto cell = [&](MYSQL_ROW row, const unsigned long* lengths, int i, std::string& mended) {
      if (i < 0) return std::string_view();
      const auto k = static_cast<std::size_t>(i);
      return read_view(metas[k], row[k], lengths[k], rule, mended).value_or(std::string_view());
    };
    try {
      while (MYSQL_ROW row = mysql_fetch_row(res)) {
        const unsigned long* lengths = mysql_fetch_lengths(res);
        std::optional<std::uint64_t> position;
        const auto ok = static_cast<std::size_t>(o);
        if (o >= 0 && row[ok]) position = ordinal_of(row[ok], lengths[ok]);
        out.add(all_schemas ? cell(row, lengths, s, scratch[0]) : std::string_view(), cell(row, lengths, t, scratch[1]),
                cell(row, lengths, c, scratch[2]), cell(row, lengths, d, scratch[3]), position);
      }
    } catch (...) {
      mysql_free_result(res);  // reads off the rows not fetched, so the connection stays in step
      throw;
    }
    const bool failed = mysql_errno(m) != 0;
    mysql_free_result(res);
    if (failed || !drain_results(m)) throw conn.failure();
    return out;
  };
}

std::vector<DbObject> build_objects(const std::optional<std::string>& schema, const Rows& tables, const Rows* columns,
                                    const Rows* routines, ReadRule rule) {
  ColumnLists lists = columns ? column_lists(*columns, !schema, rule) : ColumnLists(!schema);
  return build_objects(schema, tables, lists, routines, rule);
}

std::vector<DbObject> build_objects(const std::optional<std::string>& schema, const Rows& tables, ColumnLists& by_table,
                                    const Rows* routines, ReadRule rule) {
  db::ObjectWriter out;
  write_objects(schema, tables, by_table, routines, rule, out);
  return db::objects_of(out.finish());
}

std::vector<std::string> write_objects(const std::optional<std::string>& schema, const Rows& tables,
                                       ColumnLists& by_table, const Rows* routines, ReadRule rule,
                                       db::ObjectWriter& out) {
  bool all = !schema;
  auto text = [&](const Rows& r, std::size_t i, const char* a) { return read_cell(r, i, a, rule).value_or(""); };
  std::vector<std::string> catalogs;
  auto catalog_of = [&](const std::string& s) -> std::optional<std::string> {
    std::optional<std::string> c = all ? (s.empty() ? std::nullopt : std::optional<std::string>(s)) : schema;
    if (c && (catalogs.empty() || catalogs.back() != *c)) catalogs.push_back(*c);
    return c;
  };
  auto view = [](const std::optional<std::string>& v) { return v ? db::OptView(*v) : db::OptView(); };

  for (std::size_t i = 0; i < tables.size(); ++i) {
    std::string n = text(tables, i, "n");
    if (n.empty()) continue;
    std::string s = all ? text(tables, i, "s") : std::string();
    const bool is_view = text(tables, i, "tp").find("VIEW") != std::string::npos;
    std::optional<std::string> description;
    if (!is_view) description = read_cell(tables, i, "c", rule);
    const std::optional<std::string> catalog = catalog_of(s);
    out.begin_object(n, is_view ? "view" : "table", std::nullopt, view(catalog), view(description));
    by_table.write(s, n, out);
    out.end_object();
  }
  if (routines) {
    for (std::size_t i = 0; i < routines->size(); ++i) {
      std::string n = text(*routines, i, "n");
      if (n.empty()) continue;
      std::string t = upper(text(*routines, i, "t"));
      const char* type = t == "FUNCTION" ? "function" : t == "PROCEDURE" ? "procedure" : nullptr;
      if (!type) continue;
      std::string s = all ? text(*routines, i, "s") : std::string();
      const std::optional<std::string> catalog = catalog_of(s);
      out.begin_object(n, type, std::nullopt, view(catalog));
      out.end_object();
    }
  }
  return catalogs;
}

std::string debug_text(const std::vector<DbObject>& objects) {
  std::string out = "[\n";
  for (const auto& o : objects) {
    out += "    DbObject {\n        name: ";
    append_json_string(out, o.name);
    out += ",\n        object_type: ";
    append_json_string(out, o.objectType);
    out += ",\n        schema: ";
    append_opt(out, o.schema);
    out += ",\n        catalog: ";
    append_opt(out, o.catalog);
    out += ",\n        description: ";
    append_opt(out, o.description);
    out += ",\n        parent: ";
    append_opt(out, o.parent);
    out += ",\n        columns: ";
    if (!o.columns) {
      out += "None";
    } else {
      out += "Some(\n            [\n";
      for (const auto& c : *o.columns) {
        out += "                ColumnInfo {\n                    name: ";
        append_json_string(out, c.name);
        out += ",\n                    data_type: ";
        append_json_string(out, c.dataType);
        out += ",\n                },\n";
      }
      out += "            ],\n        )";
    }
    out += ",\n    },\n";
  }
  out += "]";
  return out;
}

namespace v8 {

namespace {

std::optional<std::string> listed_schema(const std::optional<std::string>& database, Pool& pool,
                                         const CancelToken& cancel) {
  if (database && !database->empty()) return database;
  std::optional<std::string> schema;
  Borrowed lease = lend(Borrowed(pool.acquire(cancel)), cancel);
  try {
    Rows r = lease->query("SELECT DATABASE() as db");
    if (r.size() > 0) schema = read_cell(r, 0, "db", ReadRule::TextOnly);
    if (schema && r.cells[0][0] && r.cells[0][0]->empty()) schema = std::string();
  } catch (const DbError&) {
    if (lease->broken()) throw;
  }
  return schema;
}

}  // namespace

void write_objects_for_db(const std::optional<std::string>& database, Pool& pool, const CancelToken& cancel,
                          db::ObjectWriter& out) {
  std::optional<std::string> schema = listed_schema(database, pool, cancel);
  if (schema && logger()->should_log(spdlog::level::debug)) {
    // The records are wanted for the log's diagnostic anyway.
    for (const auto& o : list_objects(schema, pooled_catalog(pool, cancel), streamed_columns(pool, cancel))) out.add(o);
    return;
  }
  write_objects(schema, pooled_catalog(pool, cancel), streamed_columns(pool, cancel), out);
}

std::vector<DbObject> list_objects(const std::optional<std::string>& schema, const CatalogQuery& query,
                                   const ColumnQuery& columns) {
  db::ObjectWriter writer;
  write_objects(schema, query, columns, writer);
  std::vector<DbObject> out = db::objects_of(writer.finish());
  // A diagnostic of the one-schema listing; it goes to the log, never to
  // standard output, which carries the answers of the headless runner.
  if (schema && logger()->should_log(spdlog::level::debug)) {
    logger()->debug("[get_objects_for_db_v8] Objects: {}", debug_text(out));
  }
  return out;
}

void write_objects(const std::optional<std::string>& schema, const CatalogQuery& query, const ColumnQuery& columns,
                   db::ObjectWriter& out) {
  if (schema) {
    std::vector<Param> p{Param::of_text(*schema)};
    Listing l = run_listing(query, columns, kSchemaColumnsSql, {kSchemaTablesSql, kSchemaRoutinesSql}, p, false,
                            ReadRule::TextOnly);
    auto catalogs = write_objects(schema, l.rows[0], l.columns, &l.rows[1], ReadRule::TextOnly, out);
    write_empty_databases(std::move(catalogs), {*schema}, out);
    return;
  }
  Listing l = run_listing(query, columns, kAllColumnsSql, {kAllTablesSql, kAllRoutinesSql, kDatabasesSql}, {}, true,
                          ReadRule::TextOnly);
  auto catalogs = write_objects(std::nullopt, l.rows[0], l.columns, &l.rows[1], ReadRule::TextOnly, out);
  write_empty_databases(std::move(catalogs), database_names(l.rows[2]), out);
}

}  // namespace v8

}  // namespace tw::mysql
