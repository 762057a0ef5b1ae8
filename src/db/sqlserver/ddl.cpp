// Table DDL of SQL Server: the statements (see ddl.hpp) and the driver's
// table operations that run them. A table change runs as one transaction
// with XACT_ABORT ON: a failing statement undoes the ones before it, so a
// save is applied whole or not at all.
#include "db/sqlserver/ddl.hpp"

#include "db/sqlserver/facts.hpp"
#include "db/common/table_plan.hpp"
#include "db/driver.hpp"
#include "db/sql_text.hpp"
#include "db/sqlserver/literals.hpp"
#include "db/sqlserver/sqlserver_driver.hpp"

namespace tw::sqlserver {
namespace {

// Turns table definitions into SQL Server DDL text and runs it. Creation maps each column's type
// and adds the key clause; a change compares the old and new definitions through a shared plan and
// emits statements whose order matters, since later ones use names that earlier ones set. The
// builders touch no connection and throw on bad input, so the driver methods call them first and a
// rejected definition reaches no server. Lengths, types and defaults go into the text unquoted;
// only lengths are checked here.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Accepts "50", "18,2", "-1" and "max" in any case. The split is at the first comma, so "18,2,1"
// fails on "2,1", and "18, 2" fails on its space.
bool valid_length(std::string_view s) {
  if (all_digits(s) || s == "-1" || sql::ieq(s, "max")) return true;
  auto comma = s.find(',');
  return comma != std::string_view::npos && all_digits(s.substr(0, comma)) && all_digits(s.substr(comma + 1));
}

bool is_max(std::string_view s) { return s == "-1" || sql::ieq(s, "max"); }

std::string null_text(const TableColumn& c) { return c.isNullable ? "NULL" : "NOT NULL"; }

// A missing schema counts as dbo, so going from none to "dbo" is not taken for a move.
std::string effective_schema(const TableDefinition& d) { return d.schema ? *d.schema : std::string("dbo"); }

// The same type as the user sees it: name (letter case aside) and length.
bool same_type(const TableColumn& a, const TableColumn& b) {
  // Lengths compare as text, so "max" and "-1" differ here; `alter_table_sql` evens that out by
  // comparing mapped types too.
  return sql::ieq(a.dataType, b.dataType) && a.length == b.length;
}

}  // namespace

// No length at all is valid: the type's own default then applies.
void check_length(std::string_view column, const std::optional<std::string>& length) {
  if (!length || valid_length(*length)) return;
  throw DbError("Invalid length \"" + *length + "\" for column \"" + std::string(column) +
                "\": expected digits, digits,digits or max");
}

// Maps a general type name to the one the server gets: "varchar" with "50" becomes NVARCHAR(50),
// and without a length NVARCHAR(255). Types that don't go through `sized` drop their length
// unchecked.
std::string map_type(std::string_view data_type, const std::optional<std::string>& length, std::string_view column) {
  const std::string t = sql::ascii_upper(data_type);
  auto sized = [&](const char* name, const char* fallback) {
    check_length(column, length);
    return std::string(name) + "(" + (length ? *length : std::string(fallback)) + ")";
  };
  if (t == "INT" || t == "INTEGER") return "INT";
  if (t == "BIT" || t == "BOOL" || t == "BOOLEAN") return "BIT";
  if (t == "TEXT" || t == "STRING" || t == "VARCHAR" || t == "NVARCHAR") {
    // Must come before `sized`, which would paste "-1" in as NVARCHAR(-1).
    if (length && is_max(*length)) return "NVARCHAR(MAX)";
    return sized("NVARCHAR", "255");
  }
  if (t == "CHAR" || t == "NCHAR") return sized("NCHAR", "1");
  if (t == "REAL" || t == "FLOAT" || t == "DOUBLE") return "FLOAT";
  if (t == "DECIMAL" || t == "NUMERIC") return sized("DECIMAL", "18,2");
  if (t == "DATETIME" || t == "DATETIME2" || t == "TIMESTAMP") return "DATETIME2";
  if (t == "BLOB" || t == "BINARY" || t == "VARBINARY") return "VARBINARY(MAX)";
  static const char* const kSame[] = {"DATE",     "TIME",    "XML",           "MONEY",           "BIGINT",
                                      "SMALLINT", "TINYINT", "SMALLDATETIME", "UNIQUEIDENTIFIER"};
  for (const char* s : kSame) {
    if (t == s) return s;
  }
  // An unlisted name passes through in its own spelling, without the length.
  return std::string(data_type);
}

// Spells a column's type as it already stands, without the mapping of `map_type`: varchar with
// "50" stays varchar(50) instead of turning into NVARCHAR(50). "-1" is written as MAX.
std::string server_type(const TableColumn& c) {
  const std::string t = sql::ascii_lower(c.dataType);
  static const char* const kSized[] = {"char",   "varchar",   "nchar",   "nvarchar",
                                       "binary", "varbinary", "decimal", "numeric"};
  for (const char* s : kSized) {
    if (t == s && c.length) {
      check_length(c.name, c.length);
      return c.dataType + "(" + (is_max(*c.length) ? std::string("MAX") : *c.length) + ")";
    }
  }
  return c.dataType;
}

std::string create_table_sql(const TableDefinition& d) {
  std::vector<std::string> items;
  for (const auto& c : d.columns) {
    std::string item = quote_ident(c.name) + " " + map_type(c.dataType, c.length, c.name);
    if (c.isAutoIncrement) item += " IDENTITY(1,1)";
    item += " " + null_text(c);
    if (c.defaultValue) item += " DEFAULT " + *c.defaultValue;
    items.push_back(std::move(item));
  }
  auto keys = kit::key_columns(d);
  // An empty key list would give the invalid "PRIMARY KEY ()", so the clause is left out.
  if (!keys.empty()) items.push_back("PRIMARY KEY (" + kDialect.identifier_list(keys) + ")");
  return "CREATE TABLE " + table_ref(d.name, std::nullopt, d.schema) + " (\n    " + sql::join(items, ",\n    ") + "\n)";
}

// The constraint's name is known only on the server, so the script looks it up into a variable and
// builds the ALTER TABLE there; with no key found it does nothing. Table "order items" gives the
// variable @pk_order_items, as characters unfit for a variable name become underscores.
std::string drop_primary_key_script(std::string_view table_name, std::string_view ref) {
  std::string suffix;
  for (unsigned char c : table_name) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    suffix += keep ? static_cast<char>(c) : '_';
  }
  const std::string var = "@pk_" + suffix;
  // `ref` is used inside two string literals, so its quotes are doubled once for both. The
  // constraint name is different: REPLACE doubles its closing brackets at run time.
  const std::string in_literal = escape_quotes(ref);
  return "DECLARE " + var +
         " NVARCHAR(256) = (SELECT TOP 1 name FROM sys.key_constraints WHERE type = 'PK' AND parent_object_id = "
         "OBJECT_ID(N'" +
         in_literal + "')); IF " + var + " IS NOT NULL EXEC(N'ALTER TABLE " + in_literal +
         " DROP CONSTRAINT [' + REPLACE(" + var + ", N']', N']]') + N']')";
}

// Same lookup as for the key, narrowed to one column by its id. The column must already bear the
// name `column` when the script runs.
std::string drop_default_script(std::string_view ref, std::string_view column) {
  const std::string in_literal = escape_quotes(ref);
  return "DECLARE @df NVARCHAR(256) = (SELECT TOP 1 name FROM sys.default_constraints WHERE parent_object_id = "
         "OBJECT_ID(N'" +
         in_literal + "') AND parent_column_id = COLUMNPROPERTY(OBJECT_ID(N'" + in_literal + "'), N'" +
         escape_quotes(column) + "', 'ColumnId')); IF @df IS NOT NULL EXEC(N'ALTER TABLE " + in_literal +
         " DROP CONSTRAINT [' + REPLACE(@df, N']', N']]') + N']')";
}

std::vector<std::string> alter_table_sql(const TableDefinition& old_def, const TableDefinition& new_def) {
  if (effective_schema(old_def) != effective_schema(new_def)) {
    throw DbError("Moving a table to another schema is not supported here; nothing was changed.");
  }
  std::vector<std::string> out;
  const std::string ref = table_ref(new_def.name, std::nullopt, new_def.schema);
  const std::string alter = "ALTER TABLE " + ref + " ";
  // The table is renamed first because every later statement addresses it by its new name. The
  // second argument of sp_rename is a bare name: brackets there would become part of it.
  if (old_def.name != new_def.name) {
    out.push_back("EXEC sp_rename N'" + escape_quotes(table_ref(old_def.name, std::nullopt, old_def.schema)) + "', N'" +
                  escape_quotes(new_def.name) + "'");
  }

  const kit::TablePlan plan = kit::plan_table_change(old_def, new_def);
  const kit::ColumnSources& src = plan.sources;
  // The old column each new column continues, or none for an added one.
  std::vector<const TableColumn*> old_of(new_def.columns.size(), nullptr);
  for (std::size_t j = 0; j < new_def.columns.size(); ++j) {
    if (src.from[j]) old_of[j] = &old_def.columns[*src.from[j]];
  }
  // Checked while the list is still being built, so the throw comes before any statement has run.
  for (std::size_t i = 0; i < new_def.columns.size(); ++i) {
    if (old_of[i] && old_of[i]->isAutoIncrement != new_def.columns[i].isAutoIncrement) {
      throw DbError("SQL Server cannot add or remove IDENTITY on the existing column \"" + new_def.columns[i].name +
                    "\"; nothing was changed.");
    }
  }

  // Keys are compared by the columns they name after the change, so a
  // renamed key column is no key change.
  if (plan.key_changed && !plan.old_keys.empty()) out.push_back(drop_primary_key_script(new_def.name, ref));

  for (std::size_t i : plan.dropped) {
    const auto& c = old_def.columns[i];
    // SQL Server refuses to drop a column while a default constraint depends on it, so the
    // constraint goes first.
    if (c.defaultValue) out.push_back(drop_default_script(ref, c.name));
    out.push_back(alter + "DROP COLUMN " + quote_ident(c.name));
  }
  // Renames; a column whose name another one takes first moves to a free name.
  auto rename = [&](const kit::ColumnMove& move) {
    out.push_back("EXEC sp_rename N'" + escape_quotes(ref + "." + quote_ident(move.from)) + "', N'" +
                  escape_quotes(move.to) + "', N'COLUMN'");
  };
  // Swapping columns a and b shows why parking comes first: one must leave its name before the
  // other can take it.
  for (const auto& move : plan.parked) rename(move);
  for (const auto& move : plan.renames) rename(move);
  for (std::size_t i = 0; i < new_def.columns.size(); ++i) {
    const auto& c = new_def.columns[i];
    const TableColumn* old = old_of[i];
    if (!old) {
      std::string add = alter + "ADD " + quote_ident(c.name) + " " + map_type(c.dataType, c.length, c.name);
      if (c.isAutoIncrement) add += " IDENTITY(1,1)";
      add += " " + null_text(c);
      if (c.defaultValue) add += " DEFAULT " + *c.defaultValue;
      out.push_back(std::move(add));
      continue;
    }
    const bool type_same = same_type(*old, c);
    // With an unchanged type the old spelling is kept, so a mere change of nullability does not
    // convert varchar to NVARCHAR.
    const std::string new_type = type_same ? server_type(*old) : map_type(c.dataType, c.length, c.name);
    // A type counts as changed only if it differs from the old one both as mapped and as the
    // server spells it. Going from nvarchar "-1" to "max" maps to NVARCHAR(MAX) both times, so no
    // ALTER COLUMN follows.
    const bool type_changed = !type_same && new_type != map_type(old->dataType, old->length, old->name) &&
                              sql::ascii_upper(new_type) != sql::ascii_upper(server_type(*old));
    // ALTER COLUMN restates type and nullability together, so a change in either needs both.
    if (type_changed || old->isNullable != c.isNullable) {
      out.push_back(alter + "ALTER COLUMN " + quote_ident(c.name) + " " + new_type + " " + null_text(c));
    }
    // A default is a constraint and a column holds at most one, so the old one is dropped before
    // the new one is added. The renames have run by now, hence `c.name` in both.
    if (old->defaultValue != c.defaultValue) {
      if (old->defaultValue) out.push_back(drop_default_script(ref, c.name));
      if (c.defaultValue) out.push_back(alter + "ADD DEFAULT " + *c.defaultValue + " FOR " + quote_ident(c.name));
    }
  }
  // Added last, once the key columns exist under their final names and with their final
  // nullability.
  if (plan.key_changed && !plan.new_keys.empty())
    out.push_back(alter + "ADD PRIMARY KEY (" + kDialect.identifier_list(plan.new_keys) + ")");
  return out;
}

void SqlServerDriver::create_table(const TableDefinition& definition, const OpContext& op) {
  const std::string statement = create_table_sql(definition);
  auto use = enter(op);
  run_statement(use, statement, op);
}

void SqlServerDriver::alter_table(const TableDefinition& old_definition, const TableDefinition& new_definition,
                                  const OpContext& op) {
  // Built before the transaction opens; an empty list means no difference, and the server is left
  // alone.
  const std::vector<std::string> statements = alter_table_sql(old_definition, new_definition);
  if (statements.empty()) return;
  auto use = enter(op);
  run_statement(use, "SET XACT_ABORT ON; BEGIN TRANSACTION", op);
  for (const auto& s : statements) {
    try {
      run_statement(use, s, op);
    } catch (const DbError& e) {
      try {
        // XACT_ABORT may already have rolled back, and a ROLLBACK with no open transaction is
        // itself an error, hence the count test. It runs with a fresh `OpContext` instead of the
        // caller's `op`.
        run_statement(use, "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION", OpContext{});
      } catch (const DbError&) {
      }
      // A failed rollback is swallowed above so that the caller gets the statement that failed and
      // its error.
      throw DbError("Failed: " + s + "\nError: " + e.message());
    }
  }
  run_statement(use, "COMMIT TRANSACTION", op);
}

// Returns the text without running it. The transaction statements that `alter_table` adds are not
// part of it, and equal definitions give an empty string.
std::string SqlServerDriver::generate_table_sql(const std::optional<TableDefinition>& old_definition,
                                                const TableDefinition& new_definition, const OpContext&) {
  if (!old_definition) return create_table_sql(new_definition);
  return sql::join(alter_table_sql(*old_definition, new_definition), ";\n");
}

}  // namespace tw::sqlserver
