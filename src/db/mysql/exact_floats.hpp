// Exact FLOAT cells on MariaDB, and DOUBLE cells the server need not write.
//
// MariaDB's text protocol writes a FLOAT column without a declared scale
// with six significant digits only (a stored 16777216 arrives as
// "16777200", 1.2345679 as "1.23457"), so the text cannot show the value
// whole. The binary protocol carries the 32-bit value itself. A SELECT or
// WITH statement is therefore first prepared on the session's connection
// (which runs nothing); when its result holds such a column, the prepared
// statement runs once and its rows are read one at a time, each turned
// into the very cells the text protocol gives, except that those FLOAT
// cells hold the shortest digits that read back as the stored value. The
// cells go to the usual decoder. A result with a DOUBLE column is read
// the same way: the server's text of a DOUBLE (its dtoa) is about half of
// what it spends on a large result, and of a table read the server's pace
// is what the reader waits for; the binary protocol sends the 8 bytes,
// and the server's text is written here, digit for digit. Its integers,
// dates and times come as values too and are written as the server
// writes them. Any other statement, one whose prepare fails or takes
// parameters (a "?" the text protocol would refuse), and a result without
// such a column run over the text protocol as before.
#pragma once

#include <mysql.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/runtime.hpp"
#include "db/common/row_sink.hpp"
#include "db/mysql/connection.hpp"
#include "models/query_result.hpp"

namespace tw::mysql {

//! Appends the text the server would write for a DOUBLE holding exactly
//! `v`: its shortest round-trip digits, in plain notation for a decimal
//! exponent from -15 to 14 ("0.00000015", "100000000000000") or a larger
//! one whose point falls among the digits ("1551820250741969.8"), and else
//! as digits with "e" and the exponent ("1e15", "1.5e-16"); "-" for a
//! negative value, "0" for zero of either sign. `v` must be finite.
void append_server_double(std::string& out, double v);
//! The same with the shortest digits of the 32-bit value `v`.
void append_server_float(std::string& out, float v);

//! Whether the first keyword of `query` (past blanks and comments) is
//! SELECT or WITH, ASCII case ignored.
bool begins_with_select(std::string_view query);

//! A column whose text the server writes with too few digits: a FLOAT
//! without a declared scale.
bool is_unscaled_float(const MYSQL_FIELD& f);

using StatementHandle = std::unique_ptr<MYSQL_STMT, my_bool (*)(MYSQL_STMT*)>;

//! Blocking. Prepares `query` on `conn` when its result holds an unscaled
//! FLOAT or a DOUBLE column and it takes no parameters; null otherwise, the statement
//! closed again (a failed prepare included: the text protocol then runs
//! the statement and reports as it always has).
StatementHandle prepare_for_exact_floats(Connection& conn, std::string_view query);

//! Blocking. Runs the prepared statement `st` and reads its one result set
//! into `into` as the text protocol's cells would decode, FLOAT cells
//! exact. Rows are fetched one at a time; every `check_rows` rows a
//! cancelled `cancel` stops the reading. With `sink` the rows go to it in
//! batches as they are read (an export) instead of into `into`. Throws
//! `MysqlError`, and `DbError` with the cancel's text when cut short.
void read_exact_float_rows(Connection& conn, MYSQL_STMT* st, QueryResult& into, const CancelToken& cancel,
                           std::size_t check_rows, db::RowSink* sink = nullptr);

}  // namespace tw::mysql
