// Running a built row edit on one MySQL connection (edit.cpp).
#pragma once

#include "db/common/row_edit.hpp"
#include "db/mysql/connection.hpp"

namespace tw::mysql {

//! Blocking. Runs `st` on `conn` in a transaction of its own, or inside a
//! savepoint when `conn` already has a transaction open (which is then
//! neither committed nor ended). Throws `DbError` as `db::run_row_edit`.
RowChangeResult run_row_edit(Connection& conn, const db::EditStatement& st);

}  // namespace tw::mysql
