// CREATE and ALTER by rebuild; see ddl.hpp.
#include "db/sqlite/ddl.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>

#include "db/sqlite/facts.hpp"
#include "db/common/table_plan.hpp"
#include "db/sql_text.hpp"
#include "db/sqlite/sqlite_driver.hpp"
#include "db/sqlite/table_text.hpp"

namespace tw::sqlite {
namespace {

std::string quote_identifier(std::string_view name) { return sql::quote_identifier(name, kDialect); }

std::string norm_length(const std::optional<std::string>& l) { return l && *l != "0" ? *l : std::string(); }

std::string norm_default(const std::optional<std::string>& d) { return d.value_or(""); }

// Equal in everything the CREATE TABLE statement writes.
bool same_column(const TableColumn& a, const TableColumn& b) {
  return a.name == b.name && a.dataType == b.dataType && norm_length(a.length) == norm_length(b.length) &&
         a.isNullable == b.isNullable && norm_default(a.defaultValue) == norm_default(b.defaultValue) &&
         a.isPrimaryKey == b.isPrimaryKey && (!a.isPrimaryKey || a.isAutoIncrement == b.isAutoIncrement);
}

using sql::ieq;

// A default that ADD COLUMN accepts: a literal, never an expression.
bool is_constant_literal(std::string_view d) {
  d = sql::trim_unicode_space(d);
  if (d.empty()) return false;
  if (ieq(d, "NULL") || ieq(d, "TRUE") || ieq(d, "FALSE")) return true;
  if (d.size() >= 2 && d.front() == '\'' && d.back() == '\'') {
    for (std::size_t i = 1; i + 1 < d.size(); ++i) {
      if (d[i] == '\'') {
        if (d[i + 1] != '\'' || i + 2 >= d.size()) return false;
        ++i;
      }
    }
    return true;
  }
  std::size_t i = (d[0] == '-' || d[0] == '+') ? 1 : 0;
  bool digits = false;
  for (; i < d.size(); ++i) {
    char c = d[i];
    if (std::isdigit(static_cast<unsigned char>(c)))
      digits = true;
    else if (c != '.' && c != 'e' && c != 'E' && c != '-' && c != '+')
      return false;
  }
  return digits;
}

bool addable(const TableColumn& c) {
  if (c.isPrimaryKey) return false;
  bool has_default = c.defaultValue && !c.defaultValue->empty();
  if (!has_default) return c.isNullable;
  if (!is_constant_literal(*c.defaultValue)) return false;
  return c.isNullable || !ieq(sql::trim_unicode_space(*c.defaultValue), "NULL");
}

}  // namespace

std::string column_clause(const TableColumn& c) {
  std::string s = quote_identifier(c.name) + " " + c.dataType;
  std::string len = norm_length(c.length);
  if (!len.empty()) s += "(" + len + ")";
  if (!c.isNullable) s += " NOT NULL";
  if (c.defaultValue && !c.defaultValue->empty()) s += " DEFAULT " + *c.defaultValue;
  return s;
}

// The one column that numbers itself: a single-column integer primary key
// marked auto-increment. SQLite numbers a column only when it is declared
// exactly "INTEGER PRIMARY KEY", so "INT" or "BIGINT" with the flag set would
// otherwise create a key that every INSERT without an id fails on.
const TableColumn* auto_increment_key(const TableDefinition& def) {
  const TableColumn* key = nullptr;
  for (const auto& c : def.columns) {
    if (!c.isPrimaryKey) continue;
    if (key) return nullptr;
    key = &c;
  }
  if (!key || !key->isAutoIncrement) return nullptr;
  return sql::ascii_upper(key->dataType).find("INT") != std::string::npos ? key : nullptr;
}

namespace {

// Whether the key clause of `def` (its key columns but the one that numbers
// itself) is the written key's columns, in any order.
bool same_key(const WrittenKey& written, const TableDefinition& def, const TableColumn* numbered) {
  std::vector<std::string> keys, theirs = written.columns;
  for (const auto& c : def.columns) {
    if (c.isPrimaryKey && &c != numbered) keys.push_back(sql::ascii_lower(c.name));
  }
  std::sort(keys.begin(), keys.end());
  std::sort(theirs.begin(), theirs.end());
  return keys == theirs;
}

// The key column whose own PRIMARY KEY stays as written: the definition's
// key is that column alone, and it numbers itself exactly when the written
// key says AUTOINCREMENT (allowed on INTEGER alone). Written anew as a
// table key, INTEGER PRIMARY KEY DESC would become an alias of the rowid
// (which it is not) and its ON CONFLICT would be lost.
const TableColumn* key_kept_in_column(const TableDefinition& def, const Dependents& kept, const TableColumn* numbered) {
  const TableColumn* key = nullptr;
  for (const auto& c : def.columns) {
    if (!c.isPrimaryKey) continue;
    if (key) return nullptr;
    key = &c;
  }
  if (!key) return nullptr;
  auto w = kept.columns.find(sql::ascii_lower(key->name));
  if (w == kept.columns.end()) return nullptr;
  using Kind = ColumnConstraintText::Kind;
  bool written = std::any_of(w->second.constraints.begin(), w->second.constraints.end(),
                             [](const ColumnConstraintText& k) { return k.kind == Kind::PrimaryKey; });
  if (!written || (key == numbered) != w->second.autoincrement) return nullptr;
  if (key == numbered && (!ieq(key->dataType, "INTEGER") || !norm_length(key->length).empty())) return nullptr;
  return key;
}

// The clause of the column `c`: its name and type, then what the
// definition changes, written anew, then the constraints written for it
// that the change leaves (`w`, null for a new column).
std::string column_definition(const TableColumn& c, const WrittenColumn* w, bool numbered, bool key_kept) {
  using Kind = ColumnConstraintText::Kind;
  const bool nulls_stay = w && w->not_null == !c.isNullable;
  const bool default_stays = w && norm_default(w->default_value) == norm_default(c.defaultValue);
  std::string s = quote_identifier(c.name) + " ";
  if (numbered && !key_kept) {
    s += "INTEGER PRIMARY KEY AUTOINCREMENT";
    if (!c.isNullable && !nulls_stay) s += " NOT NULL";
  } else {
    s += c.dataType;
    std::string len = norm_length(c.length);
    if (!len.empty()) s += "(" + len + ")";
    if (!c.isNullable && !nulls_stay) s += " NOT NULL";
    if (!default_stays && c.defaultValue && !c.defaultValue->empty()) s += " DEFAULT " + *c.defaultValue;
  }
  if (!w) return s;
  auto stays = [&](const ColumnConstraintText& k) {
    switch (k.kind) {
      case Kind::NotNull:
      case Kind::Null:
        return nulls_stay;
      case Kind::Default:
        return default_stays;
      case Kind::PrimaryKey:
        return key_kept;
      default:
        return true;
    }
  };
  const std::vector<ColumnConstraintText>& written = w->constraints;
  for (std::size_t i = 0; i < written.size(); ++i) {
    bool keep = stays(written[i]);
    if (written[i].kind == Kind::Name && i + 1 < written.size() && !stays(written[i + 1])) {
      // SQLite gives a name to every CHECK after it up to the next name, so
      // a name whose own constraint goes stays while one of those takes it.
      keep = false;
      for (std::size_t j = i + 1; j < written.size() && written[j].kind != Kind::Name && !keep; ++j)
        keep = written[j].kind == Kind::Check;
    }
    if (keep) s += " " + written[i].text;
  }
  return s;
}

}  // namespace

std::string build_create_table_sql(const TableDefinition& def, const Dependents& kept) {
  std::vector<std::string> clauses, keys;
  const TableColumn* numbered = auto_increment_key(def);
  const TableColumn* key_kept = key_kept_in_column(def, kept, numbered);
  // A generated column goes back to its place: after the column it
  // followed, at the end when that one is gone.
  std::vector<bool> placed(kept.generated.size(), false);
  auto generated_after = [&](std::string_view column) {
    for (std::size_t i = 0; i < kept.generated.size(); ++i) {
      if (!placed[i] && kept.generated[i].first == column) {
        clauses.push_back(kept.generated[i].second);
        placed[i] = true;
      }
    }
  };
  generated_after("");
  for (const auto& c : def.columns) {
    auto written = kept.columns.find(sql::ascii_lower(c.name));
    clauses.push_back(column_definition(c, written == kept.columns.end() ? nullptr : &written->second, &c == numbered,
                                        &c == key_kept));
    if (c.isPrimaryKey && &c != numbered && &c != key_kept) keys.push_back(quote_identifier(c.name));
    generated_after(sql::ascii_lower(c.name));
  }
  for (std::size_t i = 0; i < kept.generated.size(); ++i) {
    if (!placed[i]) clauses.push_back(kept.generated[i].second);
  }
  if (!keys.empty()) {
    clauses.push_back(kept.written_key && same_key(*kept.written_key, def, numbered)
                          ? kept.written_key->text
                          : "PRIMARY KEY (" + sql::join(keys, ", ") + ")");
  }
  for (const auto& e : kept.constraints) clauses.push_back(e);
  std::string out = "CREATE TABLE " + quote_identifier(def.name) + " (" + sql::join(clauses, ", ") + ")";
  if (!kept.options.empty()) out += " " + kept.options;
  return out;
}

std::string temporary_name(const std::string& new_name) { return "_" + new_name + "_new"; }

AlterPlan plan_alter(const TableDefinition& old_def, const TableDefinition& new_def) {
  AlterPlan plan;
  plan.old_name = old_def.name;
  plan.new_name = new_def.name;
  if (old_def.name != new_def.name) {
    plan.direct.push_back("ALTER TABLE " + quote_identifier(old_def.name) + " RENAME TO " +
                          quote_identifier(new_def.name));
  }

  // The rebuild drops what goes, after the renames: a column that is
  // dropped and whose name a rename wants moves out of the way as well (the
  // rebuild then drops it under its free name).
  const kit::TablePlan change = kit::plan_table_change(old_def, new_def, {.drops_first = false});
  const kit::ColumnSources& src = change.sources;

  // `renamed`: the old columns under the names the RENAME COLUMN statements
  // leave them with.
  std::vector<TableColumn> renamed = old_def.columns;
  auto rename = [&](const kit::ColumnMove& move) {
    plan.column_renames.emplace_back(move.from, move.to);
    plan.direct.push_back("ALTER TABLE " + quote_identifier(new_def.name) + " RENAME COLUMN " +
                          quote_identifier(move.from) + " TO " + quote_identifier(move.to));
    renamed[move.old_index].name = move.to;
  };
  for (const auto& move : change.parked) rename(move);
  for (const auto& move : change.renames) rename(move);

  bool prefix = renamed.size() <= new_def.columns.size();
  for (std::size_t i = 0; prefix && i < renamed.size(); ++i) prefix = same_column(renamed[i], new_def.columns[i]);
  bool appendable = prefix;
  for (std::size_t j = renamed.size(); appendable && j < new_def.columns.size(); ++j)
    appendable = addable(new_def.columns[j]);

  if (appendable) {
    for (std::size_t j = renamed.size(); j < new_def.columns.size(); ++j) {
      plan.direct.push_back("ALTER TABLE " + quote_identifier(new_def.name) + " ADD COLUMN " +
                            column_clause(new_def.columns[j]));
    }
    return plan;
  }

  plan.rebuild = true;
  for (std::size_t j = 0; j < new_def.columns.size(); ++j) {
    if (src.from[j]) plan.copied.push_back(new_def.columns[j].name);
  }
  for (std::size_t i = 0; i < renamed.size(); ++i) {
    if (src.to[i]) continue;
    plan.dropped.push_back(renamed[i].name);
    plan.dropped_old_names.push_back(old_def.columns[i].name);
  }
  return plan;
}

std::vector<std::string> rebuild_statements(const AlterPlan& plan, const TableDefinition& new_def,
                                            const Dependents& dependents) {
  std::vector<std::string> out;
  TableDefinition tmp = new_def;
  tmp.name = temporary_name(new_def.name);
  out.push_back(build_create_table_sql(tmp, dependents));
  // The direct statements ran first: the old table already has the new name.
  std::string table = quote_identifier(new_def.name);
  if (!plan.copied.empty()) {
    std::string cols = kDialect.identifier_list(plan.copied);
    out.push_back("INSERT INTO " + quote_identifier(tmp.name) + " (" + cols + ") SELECT " + cols + " FROM " + table);
  }
  out.push_back("DROP TABLE " + table);
  out.push_back("ALTER TABLE " + quote_identifier(tmp.name) + " RENAME TO " + table);
  for (const auto& s : dependents.recreate) out.push_back(s);
  if (dependents.sequence && auto_increment_key(new_def)) {
    // The copy left the counter at the largest key copied, or with no row
    // at all for an empty table.
    std::string name = sql::quote_literal(new_def.name), seq = std::to_string(*dependents.sequence);
    out.push_back("UPDATE sqlite_sequence SET seq = " + seq + " WHERE name = " + name + " AND seq < " + seq);
    out.push_back("INSERT INTO sqlite_sequence (name, seq) SELECT " + name + ", " + seq +
                  " WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = " + name + ")");
  }
  return out;
}

PlainDefinitions without_generated(const TableDefinition& old_def, const TableDefinition& new_def) {
  auto refuse = [](const std::string& name, std::string_view what) {
    throw DbError("The generated column " + quote_identifier(name) + " cannot be " + std::string(what) +
                  " here: the table keeps it as its statement writes it; change it with SQL");
  };
  std::vector<const TableColumn*> matched;  // the new columns of the old generated ones
  for (const auto& g : old_def.columns) {
    if (!g.generationExpression) continue;
    auto n = std::find_if(new_def.columns.begin(), new_def.columns.end(), [&](const TableColumn& c) {
      return c.originalName ? *c.originalName == g.name : c.name == g.name;
    });
    if (n == new_def.columns.end()) refuse(g.name, "dropped");
    if (n->name != g.name) refuse(g.name, "renamed");
    if (n->generationExpression != g.generationExpression || !ieq(n->dataType, g.dataType) ||
        norm_length(n->length) != norm_length(g.length) || n->isNullable != g.isNullable ||
        n->isPrimaryKey != g.isPrimaryKey || norm_default(n->defaultValue) != norm_default(g.defaultValue)) {
      refuse(g.name, "changed");
    }
    matched.push_back(&*n);
  }
  PlainDefinitions out{old_def, new_def};
  out.old_def.columns.clear();
  out.new_def.columns.clear();
  for (const auto& c : old_def.columns) {
    if (!c.generationExpression) out.old_def.columns.push_back(c);
  }
  for (const auto& c : new_def.columns) {
    if (std::find(matched.begin(), matched.end(), &c) != matched.end()) continue;
    if (c.generationExpression) refuse(c.name, "added");
    out.new_def.columns.push_back(c);
  }
  return out;
}

std::vector<std::string> build_alter_table_sql(const TableDefinition& old_def, const TableDefinition& new_def,
                                               const Dependents& dependents) {
  const PlainDefinitions plain = without_generated(old_def, new_def);
  AlterPlan plan = plan_alter(plain.old_def, plain.new_def);
  std::vector<std::string> out = plan.direct;
  if (plan.rebuild) {
    for (auto& s : rebuild_statements(plan, plain.new_def, dependents)) out.push_back(std::move(s));
  }
  return out;
}

namespace {

std::vector<std::string> index_columns(sqlite3* db, const std::string& index) {
  std::vector<std::string> cols;
  Statement st = Statement::prepare(db, "PRAGMA index_info(" + quote_identifier(index) + ")");
  while (st.step()) cols.push_back(st.text(2).value_or(""));  // "" for an expression
  return cols;
}

// The first of `dropped` that `cols` names (ASCII case folded); null for none.
const std::string* first_named(const std::vector<std::string>& cols, const std::vector<std::string>& dropped) {
  for (const auto& c : cols) {
    for (const auto& d : dropped) {
      if (ieq(c, d)) return &d;
    }
  }
  return nullptr;
}

bool touches(const std::vector<std::string>& cols, const std::vector<std::string>& dropped) {
  return first_named(cols, dropped) != nullptr;
}

// The outline of the stored statement of the table `table`; none for a
// table whose statement it cannot read.
std::optional<TableText> stored_table_text(sqlite3* db, const std::string& table) {
  Statement st = Statement::prepare(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?");
  st.bind_text(1, table);
  if (!st.step()) return std::nullopt;
  return read_table_text(st.text(0).value_or(""));
}

// A CHECK left naming a dropped column breaks the table: SQLite refuses a
// bare name at CREATE TABLE, but takes a quoted one ("qty", as a rename
// writes it) for a string, and the constraint then holds for every row
// without a word. Dropping the constraint with the column would change the
// table behind the user's back, so the change is refused, naming the
// constraint. A column's own CHECK goes with the column.
void refuse_checks_on_dropped(const TableText& text, const std::vector<std::string>& dropped) {
  auto check = [&](const CheckText& c) {
    if (const std::string* d = first_named(names_in_expression(c.expression), dropped)) {
      throw DbError("cannot drop the column " + quote_identifier(*d) + ": the constraint " + c.text +
                    " uses it; change or drop that constraint first");
    }
  };
  for (const auto& c : text.columns) {
    if (touches({c.name}, dropped)) continue;
    for (const auto& k : c.checks) check(k);
    if (c.generated.empty()) continue;
    if (const std::string* d = first_named(names_in_expression(c.generated_expression), dropped)) {
      throw DbError("cannot drop the column " + quote_identifier(*d) + ": the generated column " +
                    quote_identifier(c.name) + " uses it; change or drop that column first");
    }
  }
  for (const auto& k : text.checks) check(k);
}

// Whether a term of the index `text` names one of `dropped`.
bool terms_touch(const IndexText& text, const std::vector<std::string>& dropped) {
  for (const auto& term : text.terms) {
    if (touches(names_in_expression(term), dropped)) return true;
  }
  return false;
}

// A partial index that stays (its terms do) but whose condition names a
// dropped column cannot be made again: the change is refused before
// anything runs, naming the index, as for a CHECK.
void refuse_indexes_on_dropped(sqlite3* db, const std::string& table, const std::vector<std::string>& dropped) {
  Statement st = Statement::prepare(
      db,
      "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? COLLATE NOCASE AND sql IS NOT NULL");
  st.bind_text(1, table);
  while (st.step()) {
    const std::string name = st.text(0).value_or("");
    const std::string sql = st.text(1).value_or("");
    std::optional<IndexText> text = read_index_text(sql);
    if (!text || text->where.empty() || touches(index_columns(db, name), dropped) || terms_touch(*text, dropped))
      continue;
    if (const std::string* d = first_named(names_in_expression(text->where), dropped)) {
      throw DbError("cannot drop the column " + quote_identifier(*d) + ": the index " + quote_identifier(name) +
                    " uses it in its condition (WHERE " + text->where + "); change or drop that index first");
    }
  }
}

// What only the table's statement says: each column's constraints as
// written, with what the pragmas (`pragmas`, the table's PRAGMA table_info)
// read from them, the generated columns, the table's CHECK constraints and
// its options.
void read_stored_text(const std::optional<TableText>& text, const std::vector<PragmaColumn>& pragmas,
                      const std::vector<std::string>& dropped, Dependents& dep) {
  if (!text) return;
  std::string previous;  // the last column kept, lower-cased
  for (const auto& c : text->columns) {
    if (touches({c.name}, dropped)) continue;
    if (!c.generated.empty()) {
      // Carried whole: its type, expression, storage and constraints.
      dep.generated.emplace_back(previous, c.generated);
      continue;
    }
    previous = sql::ascii_lower(c.name);
    auto read =
        std::find_if(pragmas.begin(), pragmas.end(), [&](const PragmaColumn& p) { return ieq(p.name, c.name); });
    if (read == pragmas.end()) continue;
    dep.columns[previous] = WrittenColumn{c.constraints, read->not_null, read->default_value, c.autoincrement};
  }
  for (const auto& k : text->checks) dep.constraints.push_back(k.text);
  dep.options = text->options;
}

std::optional<std::int64_t> sequence_of(sqlite3* db, const std::string& table) {
  {
    Statement st =
        Statement::prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'");
    if (!st.step()) return std::nullopt;
  }
  Statement st = Statement::prepare(db, "SELECT seq FROM sqlite_sequence WHERE name = ?");
  st.bind_text(1, table);
  if (!st.step()) return std::nullopt;
  return st.integer(0);
}

// The place of the final rename in the rebuild's statements.
std::size_t rename_position(const AlterPlan& plan) { return plan.copied.empty() ? 2 : 3; }

// The table constraints of kind `kind` in `text`, named or not, in order.
std::vector<const KeyText*> written_keys(const std::optional<TableText>& text, KeyText::Kind kind) {
  std::vector<const KeyText*> out;
  if (!text) return out;
  for (const auto& k : text->keys) {
    if (k.kind == kind) out.push_back(&k);
  }
  return out;
}

// The columns' own keys of kind `kind`, of the columns the rebuild keeps:
// they go back with their column (in its tail, or in a generated column's
// definition), never as a table constraint.
std::vector<const KeyText*> own_keys(const std::optional<TableText>& text, KeyText::Kind kind,
                                     const std::vector<std::string>& dropped) {
  std::vector<const KeyText*> out;
  if (!text) return out;
  for (const auto& c : text->columns) {
    if (touches({c.name}, dropped)) continue;
    for (const auto& k : c.keys) {
      if (k.kind == kind) out.push_back(&k);
    }
  }
  return out;
}

// What a key of the pragmas can be written as: the table constraints of
// kind `kind` first (a unique key that a column's UNIQUE repeats is one
// index, and the table constraint then stays as well), then the columns'
// own keys. `own` counts the latter, at the end.
std::vector<const KeyText*> written_or_own(const std::optional<TableText>& text, KeyText::Kind kind,
                                           const std::vector<std::string>& dropped, std::size_t& own) {
  std::vector<const KeyText*> out = written_keys(text, kind), theirs = own_keys(text, kind, dropped);
  own = theirs.size();
  out.insert(out.end(), theirs.begin(), theirs.end());
  return out;
}

bool same_names(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const std::string& x, const std::string& y) { return ieq(x, y); });
}

std::vector<std::string> key_names(const KeyText& key) {
  std::vector<std::string> out;
  for (const auto& c : key.columns) out.push_back(c.name);
  return out;
}

// The first of `keys` not yet `used` that `fits`, marked used; null for none.
template <class Fits>
const KeyText* take_written(const std::vector<const KeyText*>& keys, std::vector<bool>& used, Fits fits) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!used[i] && fits(*keys[i])) {
      used[i] = true;
      return keys[i];
    }
  }
  return nullptr;
}

// Whether `key`, of `keys` as written_or_own answers them, is a column's
// own key.
bool is_own(const KeyText* key, const std::vector<const KeyText*>& keys, std::size_t own) {
  return std::find(keys.end() - static_cast<std::ptrdiff_t>(own), keys.end(), key) != keys.end();
}

// One key column of a unique index: its name, collation and order.
struct IndexKey {
  std::string name, collation;
  bool desc = false;
};

std::vector<IndexKey> index_keys(sqlite3* db, const std::string& index) {
  std::vector<IndexKey> keys;
  Statement st = Statement::prepare(db, "PRAGMA index_xinfo(" + quote_identifier(index) + ")");
  while (st.step()) {
    if (st.integer(5) == 0) continue;  // not a key column
    keys.push_back({st.text(2).value_or(""), st.text(4).value_or("BINARY"), st.integer(3) != 0});
  }
  return keys;
}

// Whether the unique index of `keys` is the one the constraint `key` made:
// the same columns in the same order, each with the collation it has (its
// own COLLATE, else its column's, else BINARY) and the same order.
bool made_by(const KeyText& key, const std::vector<IndexKey>& keys, const TableText& text) {
  if (key.columns.size() != keys.size()) return false;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const KeyColumnText& c = key.columns[i];
    std::string collation = c.collation;
    if (collation.empty()) {
      const ColumnText* column = text.column(c.name);
      std::vector<std::string> words = column ? names_in_expression(column->collation) : std::vector<std::string>{};
      collation = words.empty() ? "BINARY" : words.back();  // "COLLATE name"
    }
    if (!ieq(c.name, keys[i].name) || !ieq(collation, keys[i].collation) || c.desc != keys[i].desc) return false;
  }
  return true;
}

// What the table `table` has that its rebuild must carry over; read after
// the renames, before the old table is dropped. The pragmas say what the
// constraints do; a table constraint that one of them answers for is
// carried as the table's statement writes it, so that it keeps its name,
// its columns' order and the clauses the pragmas leave out (DEFERRABLE,
// ON CONFLICT, COLLATE): without them a unique key of a NOCASE column list
// would compare case by case, a deferred foreign key would be checked at
// once. A column's own UNIQUE or REFERENCES goes back as written in the
// column's tail, and the key it makes is then not written again.
Dependents read_dependents(sqlite3* db, const std::string& table, const std::vector<std::string>& dropped) {
  Dependents dep;
  const std::optional<TableText> text = stored_table_text(db, table);
  {
    struct Fk {
      std::string parent, on_update, on_delete;
      std::vector<std::string> from, to;
      bool implicit_to = false;
    };
    std::map<std::int64_t, Fk> fks;
    Statement st = Statement::prepare(db, "PRAGMA foreign_key_list(" + quote_identifier(table) + ")");
    while (st.step()) {
      Fk& fk = fks[st.integer(0)];
      fk.parent = st.text(2).value_or("");
      fk.from.push_back(st.text(3).value_or(""));
      auto to = st.text(4);
      if (!to) fk.implicit_to = true;
      fk.to.push_back(to.value_or(""));
      fk.on_update = st.text(5).value_or("NO ACTION");
      fk.on_delete = st.text(6).value_or("NO ACTION");
    }
    std::size_t own = 0;
    const std::vector<const KeyText*> written_as = written_or_own(text, KeyText::Kind::ForeignKey, dropped, own);
    std::vector<bool> used(written_as.size(), false);
    // SQLite numbers a table's foreign keys from the last written one.
    for (auto entry = fks.rbegin(); entry != fks.rend(); ++entry) {
      const Fk& fk = entry->second;
      if (touches(fk.from, dropped)) continue;
      const KeyText* written = take_written(written_as, used, [&](const KeyText& k) {
        return same_names(key_names(k), fk.from) && ieq(k.parent, fk.parent) &&
               (fk.implicit_to ? k.parent_columns.empty() : same_names(k.parent_columns, fk.to)) &&
               k.on_update == fk.on_update && k.on_delete == fk.on_delete;
      });
      if (written) {
        if (!is_own(written, written_as, own)) dep.constraints.push_back(written->text);
        continue;
      }
      std::string c =
          "FOREIGN KEY (" + kDialect.identifier_list(fk.from) + ") REFERENCES " + quote_identifier(fk.parent);
      if (!fk.implicit_to) c += " (" + kDialect.identifier_list(fk.to) + ")";
      if (fk.on_update != "NO ACTION") c += " ON UPDATE " + fk.on_update;
      if (fk.on_delete != "NO ACTION") c += " ON DELETE " + fk.on_delete;
      dep.constraints.push_back(std::move(c));
    }
  }
  {
    std::vector<std::string> unique_indexes;
    Statement st = Statement::prepare(db, "PRAGMA index_list(" + quote_identifier(table) + ")");
    while (st.step()) {
      if (st.text(3).value_or("") == "u") unique_indexes.push_back(st.text(1).value_or(""));
    }
    std::size_t own = 0;
    const std::vector<const KeyText*> written_as = written_or_own(text, KeyText::Kind::Unique, dropped, own);
    std::vector<bool> used(written_as.size(), false);
    for (const auto& idx : unique_indexes) {
      auto cols = index_columns(db, idx);
      if (touches(cols, dropped) || std::find(cols.begin(), cols.end(), "") != cols.end()) continue;
      if (!written_as.empty()) {
        const std::vector<IndexKey> keys = index_keys(db, idx);
        if (const KeyText* written =
                take_written(written_as, used, [&](const KeyText& k) { return made_by(k, keys, *text); })) {
          if (!is_own(written, written_as, own)) dep.constraints.push_back(written->text);
          continue;
        }
      }
      dep.constraints.push_back("UNIQUE (" + kDialect.identifier_list(cols) + ")");
    }
  }
  // A key on a dropped column gives way to the key the definition states.
  for (const KeyText* k : written_keys(text, KeyText::Kind::PrimaryKey)) {
    std::vector<std::string> cols = key_names(*k);
    if (touches(cols, dropped)) continue;
    for (auto& c : cols) c = sql::ascii_lower(c);
    dep.written_key = WrittenKey{std::move(cols), k->text};
  }
  {
    Statement st =
        Statement::prepare(db,
                           "SELECT type, name, sql FROM sqlite_master WHERE tbl_name = ? COLLATE NOCASE "
                           "AND type IN ('index', 'trigger') AND sql IS NOT NULL ORDER BY type = 'trigger', rowid");
    st.bind_text(1, table);
    std::vector<std::pair<std::string, std::string>> objects;  // (index name or "", sql)
    while (st.step()) {
      bool index = st.text(0).value_or("") == "index";
      objects.emplace_back(index ? st.text(1).value_or("") : std::string(), st.text(2).value_or(""));
    }
    for (auto& [index, text] : objects) {
      // An index over a dropped column goes with the column, whether the
      // column is a term of its own or stands in an expression.
      if (!index.empty()) {
        if (touches(index_columns(db, index), dropped)) continue;
        if (std::optional<IndexText> outline = read_index_text(text); outline && terms_touch(*outline, dropped))
          continue;
      }
      dep.recreate.push_back(std::move(text));
    }
  }
  read_stored_text(text, table_info(db, table), dropped, dep);
  dep.sequence = sequence_of(db, table);
  return dep;
}

bool pragma_flag(sqlite3* db, const char* pragma) {
  Statement st = Statement::prepare(db, std::string("PRAGMA ") + pragma);
  return st.step() && st.integer(0) != 0;
}

// Fails when a table that references `table`, or `table` itself, holds a
// row whose parent row is missing after the change.
void check_foreign_keys(sqlite3* db, const std::string& table) {
  std::vector<std::string> tables{table};
  {
    Statement st = Statement::prepare(db,
                                      "SELECT DISTINCT m.name FROM sqlite_master m, pragma_foreign_key_list(m.name) p "
                                      "WHERE m.type = 'table' AND p.\"table\" = ? COLLATE NOCASE");
    st.bind_text(1, table);
    while (st.step()) tables.push_back(st.text(0).value_or(""));
  }
  for (const auto& t : tables) {
    Statement st = Statement::prepare(db, "PRAGMA foreign_key_check(" + quote_identifier(t) + ")");
    if (st.step()) {
      throw DbError("FOREIGN KEY constraint failed: rows of " + quote_identifier(st.text(0).value_or(t)) +
                    " would lose their parent row in " + quote_identifier(st.text(2).value_or(table)));
    }
  }
}

void rollback(sqlite3* db) {
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace

void SqliteDriver::create_table(const TableDefinition& definition, const OpContext& op) {
  Borrowed lease = borrow(op);
  kit::CancelScope scope = cancel_scope(lease.conn(), op.cancel);
  exec_one(lease->db(), build_create_table_sql(definition), kNotOneStatement);
}

void SqliteDriver::alter_table(const TableDefinition& old_table, const TableDefinition& new_table,
                               const OpContext& op) {
  const PlainDefinitions plain = without_generated(old_table, new_table);
  const TableDefinition& old_definition = plain.old_def;
  const TableDefinition& new_definition = plain.new_def;
  AlterPlan plan = plan_alter(old_definition, new_definition);
  if (plan.empty()) return;
  Borrowed lease = borrow(op);
  kit::CancelScope scope = cancel_scope(lease.conn(), op.cancel);
  sqlite3* db = lease->db();
  if (!sqlite3_get_autocommit(db)) {
    throw DbError("cannot change a table while a transaction is open on this connection");
  }
  bool enforce = pragma_flag(db, "foreign_keys");
  // Only outside a transaction does this pragma take effect.
  if (plan.rebuild && enforce) exec(db, "PRAGMA foreign_keys = OFF");
  auto restore = [&] {
    sqlite3_exec(db, "PRAGMA legacy_alter_table = OFF", nullptr, nullptr, nullptr);
    if (plan.rebuild && enforce) sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  };
  try {
    // IMMEDIATE: take the write lock before the first change, not halfway.
    exec(db, "BEGIN IMMEDIATE");
    if (plan.rebuild && !plan.dropped_old_names.empty()) {
      if (auto text = stored_table_text(db, old_definition.name))
        refuse_checks_on_dropped(*text, plan.dropped_old_names);
      refuse_indexes_on_dropped(db, old_definition.name, plan.dropped_old_names);
    }
    for (const auto& s : plan.direct) exec_one(db, s, kNotOneStatement);
    if (plan.rebuild) {
      Dependents dep = read_dependents(db, new_definition.name, plan.dropped);
      auto statements = rebuild_statements(plan, new_definition, dep);
      std::size_t rename_at = rename_position(plan);
      for (std::size_t i = 0; i < statements.size(); ++i) {
        if (i == rename_at) {
          // The old table is gone: a rename that re-checks the schema would
          // trip over views and triggers that name it. They name the new
          // table again once the rename is done.
          exec(db, "PRAGMA legacy_alter_table = ON");
          exec_one(db, statements[i], kNotOneStatement);
          exec(db, "PRAGMA legacy_alter_table = OFF");
        } else {
          exec_one(db, statements[i], kNotOneStatement);
        }
      }
      if (enforce) check_foreign_keys(db, new_definition.name);
    }
    exec(db, "COMMIT");
  } catch (...) {
    rollback(db);
    restore();
    throw;
  }
  restore();
}

std::string SqliteDriver::generate_table_sql(const std::optional<TableDefinition>& old_table,
                                             const TableDefinition& new_table, const OpContext& op) {
  if (!old_table) return build_create_table_sql(new_table);
  const PlainDefinitions plain = without_generated(*old_table, new_table);
  const TableDefinition& new_definition = plain.new_def;
  AlterPlan plan = plan_alter(plain.old_def, new_definition);
  std::vector<std::string> statements = plan.direct;
  if (plan.rebuild) {
    Dependents dep;
    try {
      Borrowed lease = borrow(op);
      sqlite3* db = lease->db();
      if (plan.direct.empty()) {
        dep = read_dependents(db, new_definition.name, plan.dropped);
      } else if (sqlite3_get_autocommit(db)) {
        // The dependents as the renames leave them: apply the renames in a
        // transaction that is always rolled back.
        exec(db, "BEGIN");
        try {
          for (const auto& s : plan.direct) exec_one(db, s, kNotOneStatement);
          dep = read_dependents(db, new_definition.name, plan.dropped);
        } catch (...) {
          rollback(db);
          throw;
        }
        rollback(db);
      }
    } catch (const DbError&) {
      // The preview then shows the rebuild without what it carries over.
    }
    for (auto& s : rebuild_statements(plan, new_definition, dep)) statements.push_back(std::move(s));
  }
  return sql::join(statements, ";\n");
}

}  // namespace tw::sqlite
