// Where a decoder puts one cell: into the JSON text of the grid's answer,
// or into a typed cell that an export's writer takes straight.
//
// A decoder is written once, as a template over its output, with the
// `put_*` calls below; each call has two overloads:
// - `std::string&`: the JSON of the cell, appended to the row's text, as
//   the grid's answer holds it (the overloads are the very appends the
//   decoders made before, so that path costs what it cost);
// - `CellOut&`: the cell's kind and its text, bytes or number, with no
//   JSON in between: the writers of a CSV, SQL or xlsx file read the
//   value, never a JSON text that they would have to parse back.
// Both say the same thing: a writer given the typed cell writes what it
// wrote from the JSON of that cell, byte for byte.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "db/sql_text.hpp"
#include "json/value.hpp"

namespace tw::db {

//! What a cell's value is where its kind does not say: a driver whose
//! values may differ in kind within one column (SQLite's storage classes)
//! tells it, so that an SQL dump writes each value back in its own kind.
enum class ValueKind : unsigned char {
  Unknown,  //!< the cell's kind and its column's type tell what it is
  Null,
  Integer,  //!< an integer, also where its cell is a text
  Real,     //!< a floating-point value, also "Infinity" or a cell of integral digits
  Text,     //!< a text; its cell is the text
  TextHex,  //!< a text that is no UTF-8, whose cell holds its bytes
  Bytes,    //!< a byte string
};

//! One cell of a streamed row, as its decoder read it. Its `text` lives
//! until the row has been handed on.
struct Cell {
  //! How the grid shows the cell (the kind of its JSON).
  enum Kind : unsigned char {
    Absent,    //!< the row has no such member (a document without that field)
    Null,      //!< SQL NULL
    Boolean,   //!< `truth`
    Number,    //!< `text`: a JSON number's text
    Text,      //!< `text`: UTF-8 text, a JSON string's content
    Bytes,     //!< `text`: the bytes, which the grid shows as "0x" and lower-case hex
    Document,  //!< `text`: the JSON text of an array or a document
  };
  Kind kind = Absent;
  ValueKind stored = ValueKind::Unknown;
  bool truth = false;
  std::string_view text;

  //! The bytes of a `Bytes` cell.
  std::span<const unsigned char> bytes() const {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
  }
};

//! The typed target of one cell: the cell, and a buffer of its own for a
//! text the decoder writes (digits, a date in another form, bytes read
//! from hex), which lives as long as the row.
struct CellOut {
  Cell& cell;
  std::string& scratch;
};

// --- JSON: the grid's answer -------------------------------------------------

inline void put_null(std::string& out) { out += "null"; }
inline void put_boolean(std::string& out, bool v) { out += v ? "true" : "false"; }
//! `digits` must be a JSON number.
inline void put_number(std::string& out, std::string_view digits) { out += digits; }
inline void put_i64(std::string& out, std::int64_t v) { json::append_i64(out, v); }
inline void put_u64(std::string& out, std::uint64_t v) { json::append_u64(out, v); }
//! `text` must be valid UTF-8 and, for the typed cell, live as long as
//! the row (the driver's own buffer of the row).
inline void put_text(std::string& out, std::string_view text) { json::append_quoted(out, text); }
//! A text of the decoder's own (a temporary), valid UTF-8.
inline void put_text_copy(std::string& out, std::string_view text) { json::append_quoted(out, text); }
inline void put_bytes(std::string& out, std::span<const unsigned char> bytes) {
  out += "\"0x";
  sql::append_hex(out, bytes);
  out += '"';
}
//! Bytes given as their lower-case hex digits.
inline void put_hex_bytes(std::string& out, std::string_view hex) {
  out += "\"0x";
  out += hex;
  out += '"';
}
//! `json` must be the JSON text of an array or an object.
inline void put_document(std::string& out, std::string_view json) { out += json; }
//! The kind the engine stored; the JSON does not carry it.
inline void put_stored(std::string&, ValueKind) {}

//! A number whose digits the decoder appends to the buffer answered, then
//! `close_number`.
inline std::string& open_number(std::string& out) { return out; }
inline void close_number(std::string&) {}
//! A text that needs no JSON escape (digits, a date, a time: ASCII without
//! quotes or backslashes or control characters), appended to the buffer
//! answered, then `close_plain_text`.
inline std::string& open_plain_text(std::string& out) {
  out += '"';
  return out;
}
inline void close_plain_text(std::string& out) { out += '"'; }

// --- Typed: an export's writer -------------------------------------------------

inline void put_null(CellOut& o) { o.cell.kind = Cell::Null; }
inline void put_boolean(CellOut& o, bool v) {
  o.cell.kind = Cell::Boolean;
  o.cell.truth = v;
}
inline void put_number(CellOut& o, std::string_view digits) {
  o.cell.kind = Cell::Number;
  o.cell.text = digits;
}
inline void put_i64(CellOut& o, std::int64_t v) {
  o.scratch.clear();
  json::append_i64(o.scratch, v);
  put_number(o, o.scratch);
}
inline void put_u64(CellOut& o, std::uint64_t v) {
  o.scratch.clear();
  json::append_u64(o.scratch, v);
  put_number(o, o.scratch);
}
inline void put_text(CellOut& o, std::string_view text) {
  o.cell.kind = Cell::Text;
  o.cell.text = text;
}
inline void put_text_copy(CellOut& o, std::string_view text) {
  o.scratch.assign(text);
  put_text(o, o.scratch);
}
inline void put_bytes(CellOut& o, std::span<const unsigned char> bytes) {
  o.cell.kind = Cell::Bytes;
  o.cell.text = {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
//! The hex digits are read back into bytes; digits that are not lower-case
//! hex (no server writes them) stay the text "0x…" the grid shows.
void put_hex_bytes(CellOut& o, std::string_view hex);
inline void put_document(CellOut& o, std::string_view json) {
  o.cell.kind = Cell::Document;
  o.cell.text = json;
}
inline void put_stored(CellOut& o, ValueKind kind) { o.cell.stored = kind; }

inline std::string& open_number(CellOut& o) {
  o.scratch.clear();
  return o.scratch;
}
inline void close_number(CellOut& o) { put_number(o, o.scratch); }
inline std::string& open_plain_text(CellOut& o) {
  o.scratch.clear();
  return o.scratch;
}
inline void close_plain_text(CellOut& o) { put_text(o, o.scratch); }

}  // namespace tw::db
