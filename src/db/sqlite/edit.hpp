// Running a built row edit on one SQLite connection (edit.cpp).
#pragma once

#include <sqlite3.h>

#include "db/common/row_edit.hpp"

namespace tw::sqlite {

//! Blocking. Runs `st` on `db` inside a savepoint: a transaction of its own,
//! or nested in the one `db` already has open (which is then neither
//! committed nor ended), and reads the row back by `read_back` when given.
//! With `matches` (a count of the rows the key matches, for a view whose
//! INSTEAD OF trigger makes the edit) the edit answers that count, run
//! before it, instead of SQLite's count of the changes. Throws `DbError`
//! as `db::run_row_edit`.
RowChangeResult run_row_edit(sqlite3* db, const db::EditStatement& st, const db::EditStatement* read_back = nullptr,
                             const db::EditStatement* matches = nullptr);

}  // namespace tw::sqlite
