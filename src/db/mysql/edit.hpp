// What the row edits (edit.cpp) and the import (import.cpp) of MySQL
// share: the rules a table's columns bind by, and running a built row edit
// on one connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "db/common/row_edit.hpp"
#include "db/mysql/binding.hpp"
#include "db/mysql/connection.hpp"
#include "db/mysql/facts.hpp"

namespace tw::mysql {

//! The binding kinds of a table's columns, by name; a column missing from
//! it is plain.
using ColumnKinds = std::unordered_map<std::string, ColumnKind>;

//! The columns of a table whose values bind by a rule of their own, and
//! whether the server takes loads from the client (its local_infile), read
//! in one statement; no kinds and no loads when it cannot be told. For an
//! import, also what a failed batch leaves behind (below) and the largest
//! packet the server takes.
struct TableRules {
  ColumnKinds kinds;
  bool loads = false;
  //! The table's engine is transactional: a rollback undoes its rows. Not
  //! so for MyISAM, Aria, MEMORY, a view, or a table the server's
  //! information schema does not list (a temporary one).
  bool undoable = false;
  //! An insert trigger runs on the table; what it writes, a rollback may
  //! not undo (a write to an Aria table stays).
  bool triggers = false;
  //! The server's max_allowed_packet; 0 when it cannot be told.
  std::uint64_t max_packet = 0;
};

//! Blocking. The rules of `table` in `database` (none: the connection's
//! current one); with `for_import` also what a failed batch leaves behind
//! and the largest packet. Throws `DbError` only when the connection broke.
TableRules table_rules(Connection& conn, const std::optional<std::string>& database, std::string_view table,
                       bool for_import = false);

//! The binding kind of `column` by `kinds` (plain when it is not there).
ColumnKind kind_of_column(const ColumnKinds& kinds, const std::string& column);

//! The binding rule (binding.hpp) of a table whose columns bind by `kinds`.
db::ValueBinder binder_of(ColumnKinds kinds);

//! A bound value as a parameter of our statements.
Param param_of(const db::BoundValue& b);

//! Blocking. Runs `st` on `conn` in a transaction of its own, or inside a
//! savepoint when `conn` already has a transaction open (which is then
//! neither committed nor ended), and reads the row back by `read_back` when
//! given, over the binary protocol with `exact_floats` (a MariaDB server,
//! as `execute_query` reads a FLOAT there). Throws `DbError` as
//! `db::run_row_edit`.
RowChangeResult run_row_edit(Connection& conn, const db::EditStatement& st,
                             const db::EditStatement* read_back = nullptr, bool exact_floats = false);

//! Tests: while true, the import's batches use multi-row INSERT statements
//! even on a server that takes array-bound ones (the path of MySQL servers
//! and older MariaDB).
void set_array_insert_disabled(bool disabled);

//! Tests: how many array-bound runs the import's batches made so far.
std::uint64_t array_insert_runs();

//! Tests: while true, the import's batches never go through the server's
//! load path (LOAD DATA LOCAL INFILE), as on a server that refuses it.
void set_load_data_disabled(bool disabled);

//! Tests: how many loads the import's batches tried so far.
std::uint64_t load_data_runs();

//! An array-bound run of the import ends after the row that takes its
//! values past this many bytes: a request stays far below any packet limit
//! a server is likely to set, and the bound arrays hold no more than a
//! slice of the batch. Short runs are also fast: the client library grows
//! its request a few bytes per value, copying it as it goes, so a run of
//! 4 MB cost the client twice the CPU of runs of 256 KB.
inline constexpr std::size_t kArrayRunBytes = 256u << 10;

}  // namespace tw::mysql
