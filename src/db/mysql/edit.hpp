// Running a built row edit on one MySQL connection (edit.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/common/row_edit.hpp"
#include "db/mysql/connection.hpp"

namespace tw::mysql {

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
