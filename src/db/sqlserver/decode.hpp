// SQL Server result decoding: the TDS type names of result columns and
// the JSON of one cell as db-lib delivers it.
//
// Every type decodes to a value, never to an error text: integers of all
// widths and floats as JSON numbers (a non-finite float as null), bit as a
// boolean, money as a number, decimal and numeric as text with their scale
// ("12.50"), uniqueidentifier as its text, binary types as "0x" and hex,
// date, time, datetime2 and datetimeoffset as ISO-like text, character
// types and xml as text. A value db-lib cannot hand over in any of these
// forms gives "[Decode Error: …]", logged once per column, not per cell.
#pragma once

#include <sybdb.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tw::sqlserver {

//! The name of a TDS type token ("Int4", "NVarchar", …); `size` tells the
//! widths of INTN and FLTN apart. An unknown token gives "Unknown".
std::string type_name(int token, int size);

//! The text of a date (days since 1900-01-01) and a time of day in
//! nanoseconds: "YYYY-MM-DD HH:MM:SS" with ".fff", ".ffffff" or
//! ".fffffffff" when there is a fraction (the shortest of the three that
//! is exact). `with_date`/`with_time` drop either part.
std::string date_time_text(std::int64_t days_since_1900, std::int64_t nanos, bool with_date = true,
                           bool with_time = true);

//! Appends the JSON of column `column` (1-based) of the current row to
//! `out`. Answers false, with the JSON of "[Decode Error: …]" appended and
//! `error` set, when the value cannot be read.
bool append_cell(std::string& out, DBPROCESS* dbproc, int column, int client_type, std::string& error);

}  // namespace tw::sqlserver
