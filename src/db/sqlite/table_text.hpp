// What a table's stored CREATE TABLE text says and the pragmas do not.
//
// SQLite keeps a table's statement in sqlite_master exactly as it was
// written (with the names that ALTER TABLE renamed rewritten in place), but
// PRAGMA table_info, index_list and foreign_key_list answer only part of
// it: CHECK constraints, a column's COLLATE, AUTOINCREMENT, the table
// options (WITHOUT ROWID, STRICT), the generated columns (which
// table_info does not list at all), the names of constraints, the order of
// a column's own PRIMARY KEY (an INTEGER PRIMARY KEY DESC is no alias of the
// rowid) and the DEFERRABLE and ON CONFLICT clauses are in the text alone.
// A table rebuild must carry them over, or the user's schema changes in
// ways nobody asked for, so they are read from the text here.
//
// This is not an SQL parser: it splits the text into SQLite's tokens
// (quotes, brackets, comments and nesting respected, as SQLite's own
// tokenizer does) and reads only the outline of the statement: the column
// definitions and table constraints between the outer brackets, and the
// options after them. The clauses it keeps are cut from the text as
// written, so an expression is never rewritten.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::sqlite {

//! A CHECK constraint of a stored CREATE TABLE.
struct CheckText {
  std::string text;        //!< "[CONSTRAINT name] CHECK (…)" as written
  std::string expression;  //!< what stands between its brackets
};

//! One column of a key's bracketed list, as a table constraint names it.
struct KeyColumnText {
  std::string name;       //!< unquoted
  std::string collation;  //!< the COLLATE name, unquoted; empty without one
  bool desc = false;      //!< written with DESC
};

//! A PRIMARY KEY, UNIQUE or FOREIGN KEY table constraint of a stored
//! CREATE TABLE.
struct KeyText {
  enum class Kind { PrimaryKey, Unique, ForeignKey };
  Kind kind = Kind::Unique;
  std::string name;  //!< of "CONSTRAINT name", unquoted; empty without one
  //! "[CONSTRAINT name] PRIMARY KEY (…) …", "… UNIQUE (…) …" or "… FOREIGN
  //! KEY (…) REFERENCES … …" as written, with all its clauses.
  std::string text;
  //! Its columns, in the order written (for a foreign key: the child's).
  std::vector<KeyColumnText> columns;
  //! For a foreign key: the parent table and its columns, unquoted (none
  //! when the text names none), and the actions, upper-cased with single
  //! blanks ("CASCADE", "SET NULL"; "NO ACTION" when the text states none).
  std::string parent;
  std::vector<std::string> parent_columns;
  std::string on_delete = "NO ACTION";
  std::string on_update = "NO ACTION";
};

//! One constraint of a column definition, as written. SQLite gives the
//! name of a "CONSTRAINT name" to every CHECK after it in the column, not
//! only to the constraint right after it, so the name is one of its own.
struct ColumnConstraintText {
  enum class Kind { Name, PrimaryKey, NotNull, Null, Default, Collate, Check, Unique, References, Generated, Other };
  Kind kind = Kind::Other;
  //! Its words as written, from its first to the last the column gives it
  //! ("PRIMARY KEY DESC ON CONFLICT REPLACE", "CONSTRAINT pk", "NOT NULL
  //! ON CONFLICT IGNORE", "DEFAULT (1 + 2)"); a word this reader does not
  //! know belongs to the constraint before it.
  std::string text;
};

//! One column definition of a stored CREATE TABLE.
struct ColumnText {
  std::string name;  //!< unquoted
  //! Every constraint after its type, in the order written.
  std::vector<ColumnConstraintText> constraints;
  //! "COLLATE name" as written; empty without one.
  std::string collation;
  //! Its CHECK constraints, in order.
  std::vector<CheckText> checks;
  //! Its own UNIQUE and REFERENCES clauses, in order, each a key of this
  //! one column whose text is "[CONSTRAINT name] UNIQUE [ON CONFLICT …]"
  //! or "[CONSTRAINT name] REFERENCES parent [(…)] …" as written, with all
  //! its clauses.
  std::vector<KeyText> keys;
  bool autoincrement = false;
  //! For a generated column ("… [GENERATED ALWAYS] AS (…)"): its whole
  //! definition as written and the expression between the brackets; both
  //! empty for a stored column.
  std::string generated;
  std::string generated_expression;
};

//! The outline of a stored CREATE TABLE.
struct TableText {
  std::vector<ColumnText> columns;
  //! The table's CHECK constraints, in order.
  std::vector<CheckText> checks;
  //! The table's PRIMARY KEY, UNIQUE and FOREIGN KEY constraints, in order
  //! (a column's own constraints are not among them).
  std::vector<KeyText> keys;
  //! The table options after the closing bracket ("WITHOUT ROWID",
  //! "STRICT", joined with ", "); empty without any.
  std::string options;

  //! The column named `name` (ASCII case folded, as SQLite compares
  //! column names); null when there is none.
  const ColumnText* column(std::string_view name) const;
};

//! Pure, never fails. The outline of `sql`; none for a text that is not a
//! CREATE TABLE with a column list (a virtual table, say).
std::optional<TableText> read_table_text(std::string_view sql);

//! The outline of a stored CREATE INDEX: its terms (a column or an
//! expression, each as written, without its COLLATE or ASC/DESC) and the
//! condition of a partial index.
struct IndexText {
  std::vector<std::string> terms;
  std::string where;  //!< what follows WHERE; empty for a full index
};

//! Pure, never fails. The outline of `sql`; none for a text that is not a
//! CREATE INDEX with a term list.
std::optional<IndexText> read_index_text(std::string_view sql);

//! Pure. The names an expression can mean a column by, unquoted, in order:
//! every bare word that is not a function's name and every quoted name
//! ("x", `x`, [x]). Keywords count as bare words, so the list may hold more
//! than the columns; it never misses one.
std::vector<std::string> names_in_expression(std::string_view expression);

}  // namespace tw::sqlite
