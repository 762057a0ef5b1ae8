// PostgreSQL table DDL, the table definition, and running a save; see
// ddl.hpp.
//
// The table definition reads the catalog (pg_attribute) rather than
// information_schema: `format_type` gives each column's real type name
// (an enum's or a domain's own name, "integer[]" for an array), and a
// length only when the type carries a modifier, so a definition read and
// saved back unchanged produces no statement (never "integer(32)").
#include "db/postgres/ddl.hpp"

#include <algorithm>
#include <set>

#include "db/common/table_plan.hpp"
#include "db/postgres/names.hpp"
#include "db/postgres/postgres_driver.hpp"
#include "db/sql_text.hpp"

namespace tw::postgres {
namespace {

bool present(const std::optional<std::string>& s) { return s && !s->empty(); }

bool sized(const TableColumn& c) { return present(c.length) && *c.length != "0"; }

bool ascii_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// The type with its length where the grammar takes it: before an array's
// brackets and before a time type's zone ("timestamp(3) with time zone",
// "varchar(20)[]"); written after them, the statement was a syntax error.
std::string type_with_length(const TableColumn& c) {
  if (!sized(c)) return c.dataType;
  std::string head = c.dataType;
  std::string tail;
  bool quoted = false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '"') quoted = !quoted;
    if (!quoted && head[i] == '[') {
      tail = head.substr(i);
      head.resize(i);
      break;
    }
  }
  while (!head.empty() && ascii_space(head.back())) head.pop_back();
  for (std::string_view zone : {std::string_view(" with time zone"), std::string_view(" without time zone")}) {
    if (head.size() > zone.size() && sql::ieq(std::string_view(head).substr(head.size() - zone.size()), zone)) {
      tail = head.substr(head.size() - zone.size()) + tail;
      head.resize(head.size() - zone.size());
      break;
    }
  }
  return head + "(" + *c.length + ")" + tail;
}

std::string serial_type(const std::string& type) {
  std::string t = sql::ascii_upper(type);
  if (t == "INT" || t == "INTEGER" || t == "INT4") return "SERIAL";
  if (t == "BIGINT" || t == "INT8") return "BIGSERIAL";
  if (t == "SMALLINT" || t == "INT2") return "SMALLSERIAL";
  return type;
}

// The integer type a serial pseudo-type stands for; the type itself
// otherwise.
std::string integer_of_serial(const std::string& type) {
  std::string t = sql::ascii_upper(type);
  if (t == "SERIAL" || t == "SERIAL4") return "integer";
  if (t == "BIGSERIAL" || t == "SERIAL8") return "bigint";
  if (t == "SMALLSERIAL" || t == "SERIAL2") return "smallint";
  return type;
}

// The column as ALTER COLUMN ... TYPE writes it: the server has no serial
// type there, so a serial pseudo-type the editor gives an existing column
// stands for its integer type (the old column's own name of it when that is
// the one), and the auto-increment switch makes the sequence.
TableColumn as_retyped(const TableColumn& n, const TableColumn& o) {
  TableColumn out = n;
  const std::string base = integer_of_serial(n.dataType);
  if (base != n.dataType) out.dataType = sql::ieq(o.dataType, base) ? o.dataType : base;
  return out;
}

std::string literal(const std::optional<std::string>& s) { return kDialect.string_literal(s.value_or("")); }

// The identity an auto-increment column keeps ("ALWAYS", "BY DEFAULT"),
// or none for one that is a serial (or newly switched on).
std::optional<std::string> identity_of(const TableColumn& c) {
  if (!c.isAutoIncrement || !c.identityGeneration) return std::nullopt;
  return sql::ascii_upper(*c.identityGeneration);
}

}  // namespace

std::string unmodified_type(std::string_view type) {
  std::string out;
  int depth = 0;
  bool quoted = false;
  for (char ch : type) {
    if (ch == '"' && depth == 0) quoted = !quoted;
    if (!quoted && ch == '(') {
      ++depth;
      continue;
    }
    if (!quoted && ch == ')' && depth > 0) {
      --depth;
      continue;
    }
    if (depth > 0) continue;
    if (!quoted && ascii_space(ch)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    if (!quoted && ch == '[' && !out.empty() && out.back() == ' ') out.pop_back();
    out += ch;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

namespace {

// The ALTER COLUMN ... TYPE of a column whose type, length or collation
// changes.
//
// The server converts the values with the assignment cast from the old type
// and refuses a change that has none ("column cannot be cast automatically",
// text to integer): a change of the type itself converts with an explicit
// cast to the new type as USING. The cast names the type without its
// modifiers, so that the server still fits each value to the length as an
// assignment does, refusing one too long; a cast to varchar(5) would cut
// it short without a word. A change of the length alone keeps the plain
// statement, and so does a generated column, which takes no USING (the
// server computes its values again).
//
// The statement also sets the collation, and one without COLLATE gives the
// column its new type's default: the column's own collation is written
// again (unless the server said the new type takes none), so a type change
// keeps it, and a change of the collation alone is this statement too.
std::string type_change(const TableColumn& o, const TableColumn& n, const std::string& col, const AlterFacts& facts) {
  std::string out = "ALTER COLUMN " + col + " TYPE " + type_with_length(n);
  if (present(n.collation) && !facts.uncollatable_types.contains(type_with_length(n)))
    out += " COLLATE " + quote_ident(*n.collation);
  const std::string to = unmodified_type(n.dataType);
  if (!facts.generated_columns.contains(o.name) && !sql::ieq(unmodified_type(o.dataType), to))
    out += " USING " + col + "::" + to;
  return out;
}

}  // namespace

std::string column_spec(const TableColumn& c) {
  std::string out = quote_ident(c.name) + " ";
  const std::optional<std::string> identity = identity_of(c);
  const bool generated = !c.isAutoIncrement && c.generationExpression.has_value();
  if (identity) {
    out += integer_of_serial(c.dataType);
  } else if (c.isAutoIncrement) {
    out += serial_type(c.dataType);
  } else {
    out += type_with_length(c);
  }
  if (present(c.collation)) out += " COLLATE " + quote_ident(*c.collation);
  if (!c.isNullable) out += " NOT NULL";
  if (identity) {
    out += " GENERATED " + *identity + " AS IDENTITY";
  } else if (generated) {
    // Computed from the other columns; such a column takes no default.
    out += " GENERATED ALWAYS AS (" + *c.generationExpression + ") STORED";
  } else if (!c.isAutoIncrement && present(c.defaultValue)) {
    out += " DEFAULT " + *c.defaultValue;
  }
  return out;
}

std::vector<std::string> create_table_statements(const TableDefinition& def) {
  std::string table = qualified(def.schema, def.name);
  std::vector<std::string> items;
  for (const auto& c : def.columns) items.push_back(column_spec(c));
  auto keys = kit::key_columns(def);
  if (!keys.empty()) items.push_back("PRIMARY KEY (" + kDialect.identifier_list(keys) + ")");
  std::vector<std::string> out{"CREATE TABLE " + table + " (" + sql::join(items, ", ") + ")"};
  if (present(def.comment)) out.push_back("COMMENT ON TABLE " + table + " IS " + literal(def.comment));
  for (const auto& c : def.columns) {
    if (present(c.comment))
      out.push_back("COMMENT ON COLUMN " + table + "." + quote_ident(c.name) + " IS " + literal(c.comment));
  }
  return out;
}

std::vector<std::string> alter_table_statements(const TableDefinition& old_def, const TableDefinition& new_def,
                                                const AlterFacts& facts) {
  std::vector<std::string> out;
  const OptText& schema = new_def.schema ? new_def.schema : old_def.schema;
  const std::string table = qualified(schema, new_def.name);
  if (old_def.name != new_def.name) {
    out.push_back("ALTER TABLE " + qualified(schema, old_def.name) + " RENAME TO " + quote_ident(new_def.name));
  }
  auto alter = [&](const std::string& rest) { out.push_back("ALTER TABLE " + table + " " + rest); };

  const kit::TablePlan plan = kit::plan_table_change(old_def, new_def);
  const kit::ColumnSources& src = plan.sources;

  // The old constraint goes first: dropping one of its columns would take
  // it along, and a renamed column keeps its place in it.
  if (plan.key_changed && !plan.old_keys.empty()) {
    std::string name = facts.primary_key_known ? facts.primary_key_constraint.value_or("") : old_def.name + "_pkey";
    if (!name.empty()) alter("DROP CONSTRAINT IF EXISTS " + quote_ident(name));
  }

  for (std::size_t i : plan.dropped) alter("DROP COLUMN " + quote_ident(old_def.columns[i].name));

  // Renames; a column whose name another one takes first moves to a free name.
  for (const auto& move : plan.parked) alter("RENAME COLUMN " + quote_ident(move.from) + " TO " + quote_ident(move.to));
  for (const auto& move : plan.renames)
    alter("RENAME COLUMN " + quote_ident(move.from) + " TO " + quote_ident(move.to));

  for (std::size_t j = 0; j < new_def.columns.size(); ++j) {
    const TableColumn& n = new_def.columns[j];
    const std::string col = quote_ident(n.name);
    if (!src.from[j]) {
      alter("ADD COLUMN " + column_spec(n));
      if (present(n.comment)) out.push_back("COMMENT ON COLUMN " + table + "." + col + " IS " + literal(n.comment));
      continue;
    }
    const TableColumn& o = old_def.columns[*src.from[j]];
    const TableColumn typed = as_retyped(n, o);
    const bool retyped = o.dataType != typed.dataType || o.length != typed.length;
    const bool recollated = present(o.collation) ? o.collation != n.collation : present(n.collation);
    const bool redefaulted = o.defaultValue != n.defaultValue;
    // The server casts the old default to the new type too and refuses the
    // type change when it cannot; a default that changes with it goes first.
    const bool default_dropped_first = retyped && redefaulted && present(o.defaultValue);
    if (default_dropped_first) alter("ALTER COLUMN " + col + " DROP DEFAULT");
    if (retyped || recollated) alter(type_change(o, typed, col, facts));
    if (o.generationExpression != n.generationExpression) {
      if (!n.generationExpression) {
        alter("ALTER COLUMN " + col + " DROP EXPRESSION");  // a plain column from now on, values kept
      } else if (o.generationExpression) {
        // Before 17 the server has no statement for it, and the save would
        // fail on a syntax error halfway.
        if (facts.server_version > 0 && facts.server_version < 170000)
          throw DbError("Changing the expression of the generated column " + col +
                        " needs PostgreSQL 17 or later: drop it and add it again as a new column");
        alter("ALTER COLUMN " + col + " SET EXPRESSION AS (" + *n.generationExpression + ")");
      } else {
        throw DbError("The column " + col +
                      " cannot become a generated column in place: drop it and add it again as a new column");
      }
    }
    if (o.isNullable != n.isNullable)
      alter("ALTER COLUMN " + col + (n.isNullable ? " DROP NOT NULL" : " SET NOT NULL"));
    if (redefaulted) {
      if (present(n.defaultValue)) {
        alter("ALTER COLUMN " + col + " SET DEFAULT " + *n.defaultValue);
      } else if (o.defaultValue && !default_dropped_first) {
        alter("ALTER COLUMN " + col + " DROP DEFAULT");
      }
    }
    if (const auto was = identity_of(o), is = identity_of(n); was && is && *was != *is)
      alter("ALTER COLUMN " + col + " SET GENERATED " + *is);
    if (o.isAutoIncrement != n.isAutoIncrement) {
      std::string seq = qualified(schema, new_def.name + "_" + n.name + "_seq");
      if (n.isAutoIncrement) {
        // A sequence of that name already there is another's: taking it
        // over (its owner, its next value) would hand out another table's
        // keys again, so the save fails on it instead.
        out.push_back("CREATE SEQUENCE " + seq);
        alter("ALTER COLUMN " + col + " SET DEFAULT nextval(" + kDialect.string_literal(seq) + "::regclass)");
        out.push_back("ALTER SEQUENCE " + seq + " OWNED BY " + table + "." + col);
        // The sequence starts past the values the column already holds, so
        // the next insert does not collide with an existing key.
        out.push_back("SELECT setval(" + kDialect.string_literal(seq) + "::regclass, COALESCE((SELECT max(" + col +
                      ") FROM " + table + "), 0) + 1, false)");
      } else {
        alter("ALTER COLUMN " + col + " DROP IDENTITY IF EXISTS");
        alter("ALTER COLUMN " + col + " DROP DEFAULT");
        // The sequence the column owns, by its real name: one named after
        // the table and column may be another's, and the owned one may be
        // named after an old name of either.
        if (!facts.owned_sequences_known) {
          out.push_back("DROP SEQUENCE IF EXISTS " + seq);
        } else if (auto owned = facts.owned_sequences.find(o.name); owned != facts.owned_sequences.end()) {
          out.push_back("DROP SEQUENCE IF EXISTS " + owned->second);
        }
      }
    }
    if (o.comment != n.comment) out.push_back("COMMENT ON COLUMN " + table + "." + col + " IS " + literal(n.comment));
  }

  if (plan.key_changed && !plan.new_keys.empty())
    alter("ADD PRIMARY KEY (" + kDialect.identifier_list(plan.new_keys) + ")");
  if (old_def.comment != new_def.comment)
    out.push_back("COMMENT ON TABLE " + table + " IS " + literal(new_def.comment));
  return out;
}

std::string join_statements(const std::vector<std::string>& statements) { return sql::join(statements, ";\n"); }

namespace {

constexpr const char* kDefinitionSql =
    "SELECT a.attname, pg_catalog.format_type(a.atttypid, NULL) AS base_type,\n"
    "  pg_catalog.format_type(a.atttypid, a.atttypmod) AS full_type, NOT a.attnotnull AS nullable,\n"
    "  pg_catalog.pg_get_expr(d.adbin, d.adrelid) AS default_value,\n"
    "  pg_catalog.col_description(a.attrelid, a.attnum) AS comment,\n"
    "  COALESCE((SELECT a.attnum = ANY(i.indkey) FROM pg_catalog.pg_index i\n"
    "            WHERE i.indrelid = a.attrelid AND i.indisprimary), false) AS is_primary,\n"
    "  a.attidentity <> '' AS is_identity, n.nspname,\n"
    "  CASE WHEN a.attcollation <> t.typcollation THEN co.collname END AS collation,\n"
    "  a.attgenerated, a.attidentity\n"
    "FROM pg_catalog.pg_attribute a\n"
    "JOIN pg_catalog.pg_class c ON c.oid = a.attrelid\n"
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace\n"
    "JOIN pg_catalog.pg_type t ON t.oid = a.atttypid\n"
    "LEFT JOIN pg_catalog.pg_collation co ON co.oid = a.attcollation\n"
    "LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum\n"
    "WHERE a.attrelid = to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped\n"
    "ORDER BY a.attnum";

// The type and length of a column from its base and full type texts: the
// length is the one bracketed part the full text adds to the base,
// wherever it stands ("numeric(10,2)", "character varying(20)[]" from
// "character varying[]", "timestamp(3) with time zone"), and the DDL writes
// it there again. A full text that is more than the base and one such part
// ("interval hour to second(3)") stays the type, without a length.
void split_type(const std::string& base, const std::string& full, TableColumn& c) {
  c.dataType = full;
  if (full == base) return;
  const std::size_t open = full.find('(');
  const std::size_t close = open == std::string::npos ? std::string::npos : full.find(')', open);
  if (close == std::string::npos || close == open + 1) return;
  if (full.compare(0, open, base, 0, open) != 0 || full.size() - (close - open + 1) != base.size() ||
      full.compare(close + 1, std::string::npos, base, open, std::string::npos) != 0)
    return;
  c.dataType = base;
  c.length = full.substr(open + 1, close - open - 1);
}

// Runs `statements` on `conn` as one unit: in a transaction of its own, or
// a savepoint inside the tab's open transaction. Any failure undoes them all.
void run_as_one(Connection& conn, const std::vector<std::string>& statements, const CancelToken& token) {
  if (statements.empty()) return;
  kit::CancelScope cancel = cancel_scope(conn, token);
  const bool nested = conn.transaction_status() != PQTRANS_IDLE;
  conn.execute(nested ? "SAVEPOINT tarnwick_ddl" : "BEGIN");
  try {
    for (const auto& s : statements) conn.execute(s);
    conn.execute(nested ? "RELEASE SAVEPOINT tarnwick_ddl" : "COMMIT");
  } catch (const DbError&) {
    try {
      conn.execute(nested ? "ROLLBACK TO SAVEPOINT tarnwick_ddl" : "ROLLBACK");
      if (nested) conn.execute("RELEASE SAVEPOINT tarnwick_ddl");
    } catch (const DbError&) {
      // A pooled connection still in a transaction is closed on release.
    }
    if (token.cancelled()) throw DbError(std::string(kit::kCancelled));
    throw;
  }
}

AlterFacts read_facts(Connection& conn, const TableDefinition& old_def, const TableDefinition& new_def) {
  AlterFacts f;
  f.server_version = PQserverVersion(conn.handle());
  if (conn.transaction_status() == PQTRANS_INERROR) return f;
  const OptText& schema = new_def.schema ? new_def.schema : old_def.schema;
  try {
    Rows r =
        conn.query("SELECT conname FROM pg_catalog.pg_constraint WHERE conrelid = to_regclass($1) AND contype = 'p'",
                   {qualified(schema, old_def.name)});
    f.primary_key_known = true;
    if (r.size() > 0 && r.cells[0][0]) f.primary_key_constraint = *r.cells[0][0];
    Rows g = conn.query(
        "SELECT attname FROM pg_catalog.pg_attribute WHERE attrelid = to_regclass($1) AND attnum > 0"
        " AND NOT attisdropped AND attgenerated <> ''",
        {qualified(schema, old_def.name)});
    for (const auto& row : g.cells) {
      if (row[0]) f.generated_columns.insert(*row[0]);
    }
    Rows owned = conn.query(
        "SELECT a.attname, s.oid::pg_catalog.regclass::text FROM pg_catalog.pg_depend d\n"
        "JOIN pg_catalog.pg_class s ON s.oid = d.objid AND s.relkind = 'S'\n"
        "JOIN pg_catalog.pg_attribute a ON a.attrelid = d.refobjid AND a.attnum = d.refobjsubid\n"
        "WHERE d.classid = 'pg_catalog.pg_class'::pg_catalog.regclass AND d.refobjid = to_regclass($1)"
        " AND d.deptype = 'a'",
        {qualified(schema, old_def.name)});
    for (const auto& row : owned.cells) {
      if (row[0] && row[1]) f.owned_sequences[*row[0]] = *row[1];
    }
    f.owned_sequences_known = true;
  } catch (const DbError&) {
  }
  // Which new types of collated columns take no collation (text to integer).
  // A type the server cannot read fails here and again in the save, which
  // reports it; inside the tab's transaction the probe runs in a savepoint
  // so that the failure does not end the transaction.
  const kit::ColumnSources src = kit::match_columns(old_def, new_def);
  const bool nested = conn.transaction_status() != PQTRANS_IDLE;
  for (std::size_t j = 0; j < new_def.columns.size(); ++j) {
    const TableColumn& n = new_def.columns[j];
    if (!present(n.collation) || !src.from[j]) continue;
    const TableColumn& o = old_def.columns[*src.from[j]];
    if (o.dataType == n.dataType && o.length == n.length) continue;
    const std::string type = type_with_length(n);
    try {
      if (nested) conn.execute("SAVEPOINT tarnwick_probe");
      Rows r = conn.query("SELECT t.typcollation = 0 FROM pg_catalog.pg_type t WHERE t.oid = pg_catalog.to_regtype($1)",
                          {type});
      if (nested) conn.execute("RELEASE SAVEPOINT tarnwick_probe");
      if (r.size() > 0 && r.cells[0][0] == "t") f.uncollatable_types.insert(type);
    } catch (const DbError&) {
      try {
        if (nested) conn.execute("ROLLBACK TO SAVEPOINT tarnwick_probe");
        if (nested) conn.execute("RELEASE SAVEPOINT tarnwick_probe");
      } catch (const DbError&) {
      }
    }
  }
  return f;
}

// Refuses a definition with a name the server would cut short, before
// any statement is built or run.
void check_names(const TableDefinition& def) {
  check_name_length_if("schema", given_schema(def.schema));
  check_name_length("table", def.name);
  for (const auto& c : def.columns) {
    check_name_length("column", c.name);
    if (auto identity = identity_of(c); identity && *identity != "ALWAYS" && *identity != "BY DEFAULT")
      throw DbError("The identity of the column " + quote_ident(c.name) + " must be ALWAYS or BY DEFAULT, not \"" +
                    *c.identityGeneration + "\"");
  }
}

}  // namespace

TableDefinition PostgresDriver::get_table_definition(std::string_view table_name, OptText catalog, OptText schema,
                                                     const OpContext& op) {
  check_name_length_if("schema", given_schema(schema));
  check_name_length("table", table_name);
  Borrowed held = borrow(op);
  Rows r = held->query(kDefinitionSql, {qualified(schema, table_name)});
  TableDefinition def;
  def.name = std::string(table_name);
  def.catalog = catalog;
  def.schema = given_schema(schema);
  for (auto& row : r.cells) {
    TableColumn c;
    c.name = row[0].value_or("");
    split_type(row[1].value_or(""), row[2].value_or(""), c);
    c.isNullable = row[3] == "t";
    if (row[10] == "s") {
      c.generationExpression = row[4];  // the attrdef holds the expression, not a default
    } else {
      c.defaultValue = row[4];
    }
    if (row[11] == "a") c.identityGeneration = "ALWAYS";
    if (row[11] == "d") c.identityGeneration = "BY DEFAULT";
    c.comment = row[5];
    c.isPrimaryKey = row[6] == "t";
    c.isAutoIncrement = row[7] == "t" || (c.defaultValue && c.defaultValue->find("nextval(") != std::string::npos);
    if (!def.schema && row[8]) def.schema = row[8];
    c.collation = row[9];
    def.columns.push_back(std::move(c));
  }
  if (!def.schema) def.schema = "public";
  return def;
}

void PostgresDriver::create_table(const TableDefinition& definition, const OpContext& op) {
  check_names(definition);
  Borrowed held = borrow(op);
  run_as_one(held.conn(), create_table_statements(definition), op.cancel);
}

void PostgresDriver::alter_table(const TableDefinition& old_definition, const TableDefinition& new_definition,
                                 const OpContext& op) {
  check_names(old_definition);
  check_names(new_definition);
  Borrowed held = borrow(op);
  AlterFacts facts = read_facts(held.conn(), old_definition, new_definition);
  run_as_one(held.conn(), alter_table_statements(old_definition, new_definition, facts), op.cancel);
}

std::string PostgresDriver::generate_table_sql(const std::optional<TableDefinition>& old_definition,
                                               const TableDefinition& new_definition, const OpContext& op) {
  if (old_definition) check_names(*old_definition);
  check_names(new_definition);
  if (!old_definition) return join_statements(create_table_statements(new_definition));
  AlterFacts facts;
  try {
    Borrowed held = borrow(op);
    facts = read_facts(held.conn(), *old_definition, new_definition);
  } catch (const DbError&) {
    // The preview then assumes the default constraint name.
  }
  return join_statements(alter_table_statements(*old_definition, new_definition, facts));
}

}  // namespace tw::postgres
