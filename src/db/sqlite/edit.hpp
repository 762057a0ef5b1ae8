// Running a built row edit on one SQLite connection (edit.cpp).
#pragma once

#include <sqlite3.h>

#include "db/common/row_edit.hpp"

namespace tw::sqlite {

//! Blocking. Runs `st` on `db` inside a savepoint: a transaction of its own,
//! or nested in the one `db` already has open (which is then neither
//! committed nor ended), and reads the row back by `read_back` when given.
//! Throws `DbError` as `db::run_row_edit`.
RowChangeResult run_row_edit(sqlite3* db, const db::EditStatement& st, const db::EditStatement* read_back = nullptr);

}  // namespace tw::sqlite
