// SQL Server result decoding: the TDS type names of result columns and
// one cell as db-lib delivers it, as JSON or as a typed cell.
//
// Every cell is the value the server holds, whole, written straight into
// the row text (no text of its own per cell):
// - integers as JSON numbers; bit as true/false; float and real through
//   `db::append_float_cell` (a real in the shortest digits of its 32 bits);
// - money and smallmoney as text with their four decimals ("12.3400"),
//   decimal and numeric as text at their scale ("12.50"), up to 38 digits:
//   a JSON number would pass through a double on the page;
// - date "YYYY-MM-DD"; time, datetime2 and datetimeoffset with as many
//   fractional digits as their scale ("10:30:00.1234567"), datetimeoffset
//   in its own zone with its offset (" +01:30"); datetime with the three
//   decimals SQL Server shows (its 1/300 s ticks give .000, .003, .007);
//   smalldatetime to the second;
// - uniqueidentifier in capitals as SQL Server writes it; binary types as
//   "0x" and hex, whatever the bytes; character types (with char(n)
//   padding) and xml as text.
// A value db-lib cannot hand over in any of these forms gives
// "[Decode Error: …]", logged once per column, not per cell: so does a
// sql_variant, whose base type db-lib does not tell (CAST it to read it).
#pragma once

#include <sybdb.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "db/common/cell_out.hpp"

namespace tw::sqlserver {

//! The name of a TDS type token ("Int4", "NVarchar", …); `size` tells the
//! widths of INTN and FLTN apart. An unknown token gives "Unknown".
std::string type_name(int token, int size);

//! Appends "YYYY-MM-DD HH:MM:SS" of a date (days since 1900-01-01) and a
//! time of day (in 100 ns units) to `out`, with `digits` (0 to 7)
//! fractional digits; `with_date`/`with_time` drop either part.
void append_date_time(std::string& out, std::int64_t days_since_1900, std::uint64_t units, int digits,
                      bool with_date = true, bool with_time = true);

//! Appends the text of a money value of `units` ten-thousandths ("-12.3400").
void append_money(std::string& out, std::int64_t units);

//! Appends the text of a decimal of magnitude `magnitude`, `scale` digits of
//! it after the point ("-0.50" for 50, scale 2, negative).
void append_decimal(std::string& out, unsigned __int128 magnitude, int scale, bool negative);

//! Puts column `column` (1-based) of the current row into `out`: its JSON,
//! or its typed cell (db/common/cell_out.hpp). Answers false, with the text
//! "[Decode Error: …]" put and `error` set, when the value cannot be read;
//! `error` is untouched else.
template <class Out>
bool append_cell(Out& out, DBPROCESS* dbproc, int column, int client_type, std::string& error);

}  // namespace tw::sqlserver
