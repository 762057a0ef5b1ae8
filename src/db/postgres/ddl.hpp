// PostgreSQL table DDL: the CREATE TABLE and ALTER TABLE statements the
// table editor's definitions turn into, built without a server.
//
// Data types, lengths and default expressions are SQL fragments the user
// wrote and go into the text as written; names are quoted, comments are
// literals. Names carry the definition's schema when it gives one.
//
// ALTER follows the columns' `originalName` (db/common/table_plan.hpp): a
// renamed column is renamed with RENAME COLUMN, keeping its values, never
// dropped and added. The statements of one save are meant to run in one
// transaction (PostgreSQL's DDL is transactional), so a failing statement
// leaves the table as it was.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/table.hpp"

namespace tw::postgres {

//! The column as CREATE TABLE and ADD COLUMN write it: quoted name, type
//! (SERIAL, BIGSERIAL, SMALLSERIAL for an auto-increment integer type),
//! length, COLLATE, NOT NULL and DEFAULT (neither length nor default for an
//! auto-increment column). An auto-increment column that was an identity
//! (`identityGeneration`) is one again, GENERATED ALWAYS or BY DEFAULT AS
//! IDENTITY, and a generated column is GENERATED ALWAYS AS (...) STORED,
//! never with a DEFAULT.
std::string column_spec(const TableColumn& c);

//! Pure. CREATE TABLE, then COMMENT ON TABLE and COMMENT ON COLUMN for
//! each comment that is present and not empty.
std::vector<std::string> create_table_statements(const TableDefinition& def);

//! What the catalog says about the table being altered.
struct AlterFacts {
  //! The real name of its primary-key constraint; none when it has no key
  //! (or it could not be read: then "<old name>_pkey" is assumed).
  std::optional<std::string> primary_key_constraint;
  bool primary_key_known = false;  //!< the field above was read from the catalog
  //! The old names of its generated columns (GENERATED ALWAYS AS ... STORED).
  std::set<std::string> generated_columns;
  //! The sequence each old column owns (a serial's), as a quoted name the
  //! server reads back; none for a column that owns none.
  std::map<std::string, std::string> owned_sequences;
  //! The field above was read; when not, a sequence named after the table
  //! and column is assumed.
  bool owned_sequences_known = false;
  //! The server's version number (PQserverVersion: 150004 for 15.4); 0 when
  //! not known.
  int server_version = 0;
  //! New column types (as written, with their length) that take no
  //! collation, so a collated column changed to one of them loses its COLLATE.
  std::set<std::string> uncollatable_types;
};

//! Pure. A type's name without its modifiers and with single spaces:
//! "character varying(20)[]" is "character varying[]", "timestamp(3) with
//! time zone" is "timestamp with time zone". Quoted names stay as written.
std::string unmodified_type(std::string_view type);

//! Pure. The statements that turn `old_def` into `new_def`, in the order
//! they must run; empty when the two are equal. Throws DbError for a change
//! the server cannot make (a plain column made a generated one).
std::vector<std::string> alter_table_statements(const TableDefinition& old_def, const TableDefinition& new_def,
                                                const AlterFacts& facts);

//! `statements` joined with ";\n", nothing after the last.
std::string join_statements(const std::vector<std::string>& statements);

}  // namespace tw::postgres
