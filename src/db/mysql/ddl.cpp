// MySQL table DDL and the table definition; see ddl.hpp.
#include "db/mysql/ddl.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "db/mysql/facts.hpp"
#include "db/common/table_plan.hpp"
#include "db/mysql/decode.hpp"
#include "db/mysql/mysql_driver.hpp"
#include "db/sql_text.hpp"

namespace tw::mysql {
namespace {

std::string lower(std::string_view s) { return sql::ascii_lower(s); }

std::optional<std::string> table_database(const TableDefinition& def, const std::optional<std::string>& current) {
  if (def.catalog) return def.catalog;
  if (def.schema) return def.schema;
  if (current && !current->empty()) return current;
  return std::nullopt;
}

bool present(const std::optional<std::string>& s) { return s && !s->empty(); }

// Type attributes that follow the size: "int(10) unsigned".
bool is_attribute_words(std::string_view s) {
  std::size_t i = 0;
  bool any = false;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    std::size_t j = s.find(' ', i);
    std::string w = lower(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (!w.empty()) {
      if (w != "unsigned" && w != "signed" && w != "zerofill") return false;
      any = true;
    }
    if (j == std::string_view::npos) break;
    i = j;
  }
  return any;
}

// A collation left empty in the new definition means "keep what it has".
bool same_column(const TableColumn& a, const TableColumn& b) {
  return a.dataType == b.dataType && a.length == b.length && a.isNullable == b.isNullable &&
         a.isAutoIncrement == b.isAutoIncrement && a.defaultValue == b.defaultValue && a.comment == b.comment &&
         (!present(b.collation) || a.collation == b.collation);
}

// Where a column goes in CHANGE, MODIFY or ADD: after `previous`, or first.
std::string position_clause(const std::string* previous) {
  return previous ? " AFTER " + sql::quote_identifier(*previous, kDialect) : std::string(" FIRST");
}

}  // namespace

std::string string_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += c;
    out += c;
  }
  out += '\'';
  return out;
}

std::string applied_before_failure(std::string_view message, const std::vector<std::string>& applied) {
  std::string out(message);
  out += "\nApplied before the failure:";
  for (const auto& s : applied) {
    out += '\n';
    out += s;
    out += ';';
  }
  return out;
}

std::string column_clause(const TableColumn& c) {
  std::string out = sql::quote_identifier(c.name, kDialect) + " ";
  bool sized = c.length && !c.length->empty() && *c.length != "0";
  std::size_t space = c.dataType.find(' ');
  if (sized && space != std::string::npos && is_attribute_words(std::string_view(c.dataType).substr(space))) {
    // The size goes between the type and its attributes.
    out += c.dataType.substr(0, space) + "(" + *c.length + ")" + c.dataType.substr(space);
  } else {
    out += c.dataType;
    if (sized) out += "(" + *c.length + ")";
  }
  // CHANGE and MODIFY restate the whole column: without its collation the
  // server would reset it to the table's default.
  if (present(c.collation)) out += " COLLATE " + sql::quote_identifier(*c.collation, kDialect);
  if (!c.isNullable) out += " NOT NULL";
  if (c.isAutoIncrement) out += " AUTO_INCREMENT";
  // A column made NOT NULL drops the DEFAULT NULL that the server reports
  // for a nullable column without a default: the server refuses the pair.
  bool null_default = present(c.defaultValue) && sql::ieq(sql::trim_unicode_space(*c.defaultValue), "NULL");
  if (present(c.defaultValue) && !(null_default && !c.isNullable)) out += " DEFAULT " + *c.defaultValue;
  if (present(c.comment)) out += " COMMENT " + string_literal(*c.comment);
  return out;
}

std::string build_create_table_sql(const TableDefinition& def, const std::optional<std::string>& current_database) {
  std::vector<std::string> items;
  for (const auto& c : def.columns) items.push_back(column_clause(c));
  auto keys = kit::key_columns(def);
  if (!keys.empty()) items.push_back("PRIMARY KEY (" + kDialect.identifier_list(keys) + ")");
  return "CREATE TABLE " + qualified_name(table_database(def, current_database), def.name) + " (" +
         sql::join(items, ", ") + ")";
}

std::string rename_in_check(std::string_view clause, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t i = 0; i < clause.size();) {
    char c = clause[i];
    if (c == '\'' || c == '"') {
      // A string literal, its quote doubled or escaped with a backslash.
      std::size_t j = i + 1;
      while (j < clause.size() && clause[j] != c) j += clause[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, clause.size());
      out.append(clause.substr(i, j - i));
      i = j;
    } else if (c == '`') {
      std::string name;
      std::size_t j = i + 1;
      for (; j < clause.size(); ++j) {
        if (clause[j] != '`') {
          name += clause[j];
        } else if (j + 1 < clause.size() && clause[j + 1] == '`') {
          name += '`';
          ++j;
        } else {
          break;
        }
      }
      j = std::min(j + 1, clause.size());
      out += sql::ieq(name, from) ? sql::quote_identifier(to, kDialect) : std::string(clause.substr(i, j - i));
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::vector<std::string> build_alter_table_sql(const TableDefinition& old_def, const TableDefinition& new_def,
                                               const std::optional<std::string>& current_database,
                                               const std::map<std::string, std::string>& column_checks) {
  // A restated column with its own CHECK again; `name` is its name after
  // the statement.
  auto restated = [&](const TableColumn& old, const TableColumn& c) {
    std::string clause = column_clause(c);
    auto check = column_checks.find(old.name);
    if (check != column_checks.end()) clause += " CHECK (" + rename_in_check(check->second, old.name, c.name) + ")";
    return clause;
  };
  std::vector<std::string> out;
  auto db = table_database(new_def, current_database);
  std::string table = qualified_name(db, new_def.name);
  if (old_def.name != new_def.name) {
    out.push_back("RENAME TABLE " + qualified_name(db, old_def.name) + " TO " + table);
  }

  // Columns are written in their new order (CHANGE, MODIFY and ADD with a
  // position), so an add may run before the rename of a column after it.
  const kit::TablePlan plan =
      kit::plan_table_change(old_def, new_def, {.drops_first = true, .adds_before_renames = true});
  const kit::ColumnSources& src = plan.sources;

  // The server refuses to drop one column of a key of several, and drops a
  // key of one column with its column: a key that loses a column goes
  // before the drops.
  if (plan.key_loses_a_column) out.push_back("ALTER TABLE " + table + " DROP PRIMARY KEY");

  // Drops first: a name a dropped column gives up may be taken by a rename.
  for (std::size_t i : plan.dropped) {
    out.push_back("ALTER TABLE " + table + " DROP COLUMN " + sql::quote_identifier(old_def.columns[i].name, kDialect));
  }

  // A column renamed away whose name another column takes first moves to a
  // free name, so that no statement meets a name still in use.
  for (const auto& move : plan.parked) {
    TableColumn parked = old_def.columns[move.old_index];
    parked.name = move.to;
    out.push_back("ALTER TABLE " + table + " CHANGE COLUMN " + sql::quote_identifier(move.from, kDialect) + " " +
                  restated(old_def.columns[move.old_index], parked));
  }
  // `current[i]`: the name old column i has on the server at this point.
  const std::vector<std::string>& current = plan.name_after_parking;

  // `order` follows the table's column order statement by statement (by new
  // names), so a position clause is written exactly where a column would
  // otherwise land in the wrong place: after a move, or an ADD in the middle.
  std::vector<std::string> order;
  for (std::size_t i = 0; i < old_def.columns.size(); ++i) {
    if (src.to[i]) order.push_back(new_def.columns[*src.to[i]].name);
  }
  for (std::size_t i = 0; i < new_def.columns.size(); ++i) {
    const auto& c = new_def.columns[i];
    const std::string* previous = i ? &new_def.columns[i - 1].name : nullptr;
    auto at = std::find(order.begin(), order.end(), c.name);
    bool in_place = at != order.end() && static_cast<std::size_t>(at - order.begin()) == i;
    std::string position = in_place ? "" : position_clause(previous);
    if (at != order.end()) order.erase(at);
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(std::min(i, order.size())), c.name);

    if (!src.from[i]) {
      // An ADD at the end needs no position.
      if (i + 1 == order.size()) position.clear();
      out.push_back("ALTER TABLE " + table + " ADD COLUMN " + column_clause(c) + position);
      continue;
    }
    const TableColumn& old = old_def.columns[*src.from[i]];
    const std::string& now = current[*src.from[i]];
    if (now != c.name) {
      out.push_back("ALTER TABLE " + table + " CHANGE COLUMN " + sql::quote_identifier(now, kDialect) + " " +
                    restated(old, c) + position);
    } else if (!same_column(old, c) || !position.empty()) {
      out.push_back("ALTER TABLE " + table + " MODIFY COLUMN " + restated(old, c) + position);
    }
  }

  if (plan.key_changed) {
    if (!plan.old_keys.empty() && !plan.key_loses_a_column) out.push_back("ALTER TABLE " + table + " DROP PRIMARY KEY");
    if (!plan.new_keys.empty()) {
      out.push_back("ALTER TABLE " + table + " ADD PRIMARY KEY (" + kDialect.identifier_list(plan.new_keys) + ")");
    }
  }
  return out;
}

std::optional<std::string> column_length(std::optional<std::int64_t> char_max, std::optional<std::int64_t> precision,
                                         std::optional<std::int64_t> scale, std::string_view column_type) {
  if (precision) {
    if (scale && *scale > 0) return std::to_string(*precision) + "," + std::to_string(*scale);
    return std::to_string(*precision);
  }
  if (char_max) return std::to_string(*char_max);
  auto open = column_type.find('(');
  auto close = column_type.find(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  return std::string(column_type.substr(open + 1, close - open - 1));
}

std::optional<std::string> default_expression(bool is_mariadb, std::string_view data_type,
                                              const std::optional<std::string>& column_default,
                                              std::string_view extra) {
  if (!column_default || is_mariadb) return column_default;
  std::string t = lower(data_type);
  static const std::set<std::string> kQuoted = {"char",     "varchar", "tinytext",   "text",     "mediumtext",
                                                "longtext", "enum",    "set",        "binary",   "varbinary",
                                                "tinyblob", "blob",    "mediumblob", "longblob", "date",
                                                "time",     "year",    "datetime",   "timestamp"};
  if (!kQuoted.count(t)) return column_default;
  if (lower(extra).find("default_generated") != std::string::npos) return column_default;  // an expression
  std::string u = lower(*column_default);
  if (u.rfind("current_timestamp", 0) == 0 || u.rfind("now(", 0) == 0) return column_default;
  return string_literal(*column_default);
}

std::string data_type_with_attributes(std::string_view data_type, std::string_view column_type) {
  std::string_view rest = column_type;
  auto close = rest.find(')');
  if (close != std::string_view::npos) {
    rest = rest.substr(close + 1);
  } else if (lower(rest).rfind(lower(data_type), 0) == 0) {
    rest = rest.substr(data_type.size());
  } else {
    return std::string(data_type);
  }
  std::size_t b = rest.find_first_not_of(' ');
  if (b == std::string_view::npos) return std::string(data_type);
  rest = rest.substr(b);
  if (!is_attribute_words(rest)) return std::string(data_type);
  return std::string(data_type) + " " + std::string(rest);
}

namespace {

// A cell read by the "text, else bytes" rules: NULL gives nullopt.
std::optional<std::string> text_cell(const Rows& rows, std::size_t row, const char* name) {
  int col = rows.find(name);
  if (col < 0) return std::nullopt;
  const auto& c = rows.cells[row][static_cast<std::size_t>(col)];
  if (!c) return std::nullopt;
  return is_valid_utf8(*c) ? *c : lossy_utf8(*c);
}

// A signed integer cell; unsigned and non-integer columns give none.
std::optional<std::int64_t> signed_cell(const Rows& rows, std::size_t row, const char* name) {
  int col = rows.find(name);
  if (col < 0) return std::nullopt;
  const ColumnMeta& m = rows.columns[static_cast<std::size_t>(col)];
  switch (m.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
      break;
    default:
      return std::nullopt;
  }
  if (m.flags & UNSIGNED_FLAG) return std::nullopt;
  const auto& c = rows.cells[row][static_cast<std::size_t>(col)];
  if (!c) return std::nullopt;
  std::int64_t v = 0;
  auto r = std::from_chars(c->data(), c->data() + c->size(), v);
  if (r.ec != std::errc() || r.ptr != c->data() + c->size()) return std::nullopt;
  return v;
}

}  // namespace

std::vector<TableColumn> table_columns(const Rows& rows, bool is_mariadb) {
  std::vector<TableColumn> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    TableColumn c;
    c.name = text_cell(rows, i, "column_name").value_or("");
    std::string data_type = text_cell(rows, i, "data_type").value_or("");
    std::string column_type = text_cell(rows, i, "column_type").value_or("");
    c.dataType = data_type_with_attributes(data_type, column_type);
    c.isNullable = text_cell(rows, i, "is_nullable").value_or("") == "YES";
    c.isPrimaryKey = text_cell(rows, i, "column_key").value_or("") == "PRI";
    std::string extra = text_cell(rows, i, "extra").value_or("");
    c.isAutoIncrement = extra.find("auto_increment") != std::string::npos;
    // A generated column (VIRTUAL or STORED; not MySQL's DEFAULT_GENERATED,
    // an expression default) has its expression and no default.
    std::string upper_extra = sql::ascii_upper(extra);
    if (upper_extra.find("VIRTUAL GENERATED") != std::string::npos ||
        upper_extra.find("STORED GENERATED") != std::string::npos) {
      c.generationExpression = text_cell(rows, i, "generation_expression").value_or("");
    } else {
      c.defaultValue = default_expression(is_mariadb, data_type, text_cell(rows, i, "column_default"), extra);
    }
    c.comment = text_cell(rows, i, "column_comment");
    c.length =
        column_length(signed_cell(rows, i, "character_maximum_length"), signed_cell(rows, i, "numeric_precision"),
                      signed_cell(rows, i, "numeric_scale"), column_type);
    c.collation = text_cell(rows, i, "collation_name");
    out.push_back(std::move(c));
  }
  return out;
}

void mark_mariadb_json(std::vector<TableColumn>& columns, const Rows& column_checks) {
  for (auto& c : columns) {
    if (!sql::ieq(c.dataType, "longtext") || !c.collation || c.collation->rfind("utf8mb4_", 0) != 0) continue;
    // The server names a column's own constraint after the column.
    std::string clause = "json_valid(" + sql::quote_identifier(c.name, kDialect) + ")";
    for (std::size_t i = 0; i < column_checks.size(); ++i) {
      if (text_cell(column_checks, i, "constraint_name") == c.name &&
          text_cell(column_checks, i, "check_clause") == clause) {
        c.dataType = "json";
        c.length.reset();
        break;
      }
    }
  }
}

// --- driver operations ------------------------------------------------------

namespace {

// MariaDB's column-level CHECK clauses of `table`, by column name, but for
// the json_valid check that belongs to a JSON column (writing json adds it
// again). MySQL keeps a column's CHECK as a table constraint, which a
// MODIFY leaves alone: none there. A server too old to have the
// constraints table has none to keep.
std::map<std::string, std::string> column_checks(Borrowed& lease, bool is_mariadb, const std::optional<std::string>& db,
                                                 const std::string& table) {
  std::map<std::string, std::string> out;
  if (!is_mariadb) return out;
  try {
    std::vector<Param> params;
    std::string where = "CONSTRAINT_SCHEMA = DATABASE()";
    if (db) {
      where = "CONSTRAINT_SCHEMA = ?";
      params.push_back(Param::of_text(*db));
    }
    params.push_back(Param::of_text(table));
    Rows r = lease->query(
        "SELECT CONSTRAINT_NAME as constraint_name, CHECK_CLAUSE as check_clause\n"
        "FROM information_schema.CHECK_CONSTRAINTS\n"
        "WHERE " +
            where + " AND TABLE_NAME = ? AND LEVEL = 'Column'",
        params);
    for (std::size_t i = 0; i < r.size(); ++i) {
      std::string name = text_cell(r, i, "constraint_name").value_or("");
      std::string clause = text_cell(r, i, "check_clause").value_or("");
      if (clause != "json_valid(" + sql::quote_identifier(name, kDialect) + ")") out[name] = clause;
    }
  } catch (const DbError&) {
    if (lease->broken()) throw;
  }
  return out;
}

}  // namespace

TableDefinition MySqlDriver::get_table_definition(std::string_view table_name, OptText catalog, OptText schema,
                                                  const OpContext& op) {
  std::string db = catalog ? *catalog : schema ? *schema : (database_ ? *database_ : std::string("mysql"));
  TableDefinition def;
  def.name = std::string(table_name);
  def.catalog = catalog;
  def.schema = schema;
  auto lease = borrow(op);
  std::vector<Param> params{Param::of_text(std::string(table_name)), Param::of_text(db)};
  try {
    Rows r = lease->query(
        "SELECT TABLE_COLLATION FROM information_schema.TABLES WHERE TABLE_NAME = ? AND TABLE_SCHEMA = ?", params);
    if (r.size() > 0 && r.cells[0][0]) def.collation = r.cells[0][0];
  } catch (const DbError&) {
    if (lease->broken()) throw;
  }
  Rows cols = lease->query(
      "SELECT COLUMN_NAME as column_name, DATA_TYPE as data_type, COLUMN_TYPE as column_type,\n"
      "       IS_NULLABLE as is_nullable, COLUMN_DEFAULT as column_default,\n"
      "       CHARACTER_MAXIMUM_LENGTH as character_maximum_length, NUMERIC_PRECISION as numeric_precision,\n"
      "       NUMERIC_SCALE as numeric_scale, COLUMN_COMMENT as column_comment, COLUMN_KEY as column_key,\n"
      "       EXTRA as extra, COLLATION_NAME as collation_name, GENERATION_EXPRESSION as generation_expression\n"
      "FROM information_schema.COLUMNS\n"
      "WHERE TABLE_NAME = ? AND TABLE_SCHEMA = ?\n"
      "ORDER BY ORDINAL_POSITION",
      params);
  def.columns = table_columns(cols, version_.is_mariadb);
  bool longtext = std::any_of(def.columns.begin(), def.columns.end(),
                              [](const TableColumn& c) { return sql::ieq(c.dataType, "longtext"); });
  if (version_.is_mariadb && longtext) {
    try {
      Rows checks = lease->query(
          "SELECT CONSTRAINT_NAME as constraint_name, CHECK_CLAUSE as check_clause\n"
          "FROM information_schema.CHECK_CONSTRAINTS\n"
          "WHERE CONSTRAINT_SCHEMA = ? AND TABLE_NAME = ? AND LEVEL = 'Column'",
          {Param::of_text(db), Param::of_text(std::string(table_name))});
      mark_mariadb_json(def.columns, checks);
    } catch (const DbError&) {
      // A server before 10.3.10 has no such table (and its JSON no check to keep).
      if (lease->broken()) throw;
    }
  }
  return def;
}

void MySqlDriver::create_table(const TableDefinition& definition, const OpContext& op) {
  auto lease = borrow(op);
  lease->run(build_create_table_sql(definition, database_));
}

void MySqlDriver::alter_table(const TableDefinition& old_definition, const TableDefinition& new_definition,
                              const OpContext& op) {
  if (build_alter_table_sql(old_definition, new_definition, database_).empty()) return;
  auto lease = borrow(op);
  auto statements = build_alter_table_sql(
      old_definition, new_definition, database_,
      column_checks(lease, version_.is_mariadb, table_database(old_definition, database_), old_definition.name));
  // DDL commits itself, so a failure part-way leaves the earlier statements
  // applied; the error says which, and the editor reloads the table from
  // the server before its next save.
  for (std::size_t i = 0; i < statements.size(); ++i) {
    try {
      lease->run(statements[i]);
    } catch (const DbError& e) {
      if (i == 0) throw;
      throw DbError(applied_before_failure(e.message(), {statements.begin(), statements.begin() + i}));
    }
  }
}

std::string MySqlDriver::generate_table_sql(const std::optional<TableDefinition>& old_definition,
                                            const TableDefinition& new_definition, const OpContext& op) {
  if (!old_definition) return build_create_table_sql(new_definition, database_);
  std::map<std::string, std::string> checks;
  if (!build_alter_table_sql(*old_definition, new_definition, database_).empty()) {
    try {
      auto lease = borrow(op);
      checks =
          column_checks(lease, version_.is_mariadb, table_database(*old_definition, database_), old_definition->name);
    } catch (const DbError&) {
      // Without the server the preview shows the statements without them.
    }
  }
  return sql::join(build_alter_table_sql(*old_definition, new_definition, database_, checks), ";\n");
}

}  // namespace tw::mysql
