// How a value of the grid or of an import reaches a MySQL column: the one
// rule that row edits, the import's array-bound runs and its server-side
// loads all follow, so a value is stored the same whichever path takes it.
//
// The rule follows the cells as the grid shows them (decode.hpp):
// - JSON true/false bind as the integers 1/0 (bound as the text "true", a
//   numeric column of a non-strict server would silently store 0); so do
//   the texts "true" and "false" in a TINYINT(1) column, which the grid
//   shows as true and false.
// - A "0x…" text in a byte-string column (BINARY, VARBINARY, BLOBs) is the
//   hex form the grid shows for bytes, so it binds as those bytes; in any
//   other column it is just text.
// - A BIT column takes its value as the number the grid shows, bound as
//   its bytes (most significant first): bound as a text, "1" would be the
//   byte 0x31, too long for BIT(1).
// - A DECIMAL column refuses a text that is no number with a clear error
//   instead of whatever the server's mode makes of it.
// - A YEAR column takes 0, the number the grid shows for the zero year, as
//   that year ("0000"): bound as the text "0", the server would store the
//   year 2000.
// - A TIMESTAMP text with an offset ("…+05:30", "…Z", the form the grid
//   shows) binds as that instant in the session's zone, UTC; the server
//   itself reads no offset.
// - Other values bind as their text (numbers as their JSON text, arrays and
//   objects as compact JSON); the server converts them to the column type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/common/batch_insert.hpp"
#include "json/json.hpp"

namespace tw::mysql {

//! What a column's binding rule depends on.
enum class ColumnKind { Plain, Bytes, Bit, Boolean, Decimal, Timestamp, Year };

//! The kind of a column from information_schema.COLUMNS' DATA_TYPE and
//! COLUMN_TYPE ("tinyint", "tinyint(1) unsigned"); ASCII case ignored.
ColumnKind column_kind(std::string_view data_type, std::string_view column_type);

//! One value as it is bound.
struct BoundCell {
  enum Kind { Null, Integer, Text, Bytes } kind = Null;
  std::int64_t integer = 0;
  //! Whether the value's own text is bound unchanged (`ref`, where the
  //! value lies), else `made` holds the text or bytes.
  bool by_ref = false;
  std::string_view ref;
  std::string made;

  std::string_view text() const { return by_ref ? ref : std::string_view(made); }
};

//! Never runs anything. How `v` binds for the column `column` of `kind`.
//! Throws `DbError` for a value the column cannot take. A text bound
//! unchanged refers to `v`'s own string.
BoundCell bind_cell(const json::Value& v, ColumnKind kind, std::string_view column);

//! The same for a cell of an import's batch; a text bound unchanged
//! refers to the batch's bytes.
BoundCell bind_cell(const db::CellView& v, ColumnKind kind, std::string_view column);

//! True for a text the server reads as a decimal number: blanks around,
//! a sign, digits with an optional point, an optional exponent.
bool is_decimal_text(std::string_view s);

//! "YYYY-MM-DD HH:MM:SS[.fraction]" in UTC for a date and time text with an
//! offset ("Z", "+05:30", "-0800", "+05"; a "T" or a blank between date and
//! time); nullopt for any other text.
std::optional<std::string> utc_datetime_text(std::string_view s);

//! The big-endian bytes of an unsigned decimal text that fits 64 bits (at
//! least one byte); nullopt for any other text.
std::optional<std::string> bit_bytes(std::string_view digits);

}  // namespace tw::mysql
