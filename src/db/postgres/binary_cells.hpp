// PostgreSQL cells read from the binary COPY format.
//
// A table's export reads its rows with COPY (SELECT …) TO STDOUT (FORMAT
// binary) when every column is of a type listed here: libpq then hands one
// buffer per row instead of building a result per row (single-row mode),
// and the server sends integers and floats as their bytes instead of
// writing their digits. Each cell is written exactly as the text format
// reads it (decode.hpp): an integer's digits, a float in the server's own
// shortest round-trip text ("1e+15", "1.5e-05", "-0", "NaN", "Infinity"),
// a boolean, a text (by its bytes when it is no UTF-8). A table with any
// other column, and every query, is read as text, as before.
#pragma once

#include <libpq-fe.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/common/cell_out.hpp"

namespace tw::postgres {

//! True for a type whose binary form `append_binary_cell` reads exactly:
//! bool, int2, int4, int8, float4, float8, text, varchar, bpchar, name.
bool has_exact_binary_form(Oid type);

//! True when every column `described` (a statement's description) has
//! such a type and there is at least one.
bool reads_binary(const PGresult* described);

//! The server's text of the float8 `d` (extra_float_digits above zero,
//! servers from 12 on): the shortest digits that read back as `d`, plain
//! when the first digit's exponent lies in -4..14, else as d.ddde±XX.
void append_float8_text(std::string& out, double d);
//! The same for a float4: plain for exponents -4..5.
void append_float4_text(std::string& out, float f);

//! Puts the cell of type `type` (one `has_exact_binary_form` takes) whose
//! binary value is `bytes` into `out` (its JSON, or its typed cell; the
//! bytes must live as long as the row). Throws `DbError` for a value of
//! the wrong size.
template <class Out>
void append_binary_cell(Out& out, Oid type, std::string_view bytes);

//! One row of a binary COPY: each field's bytes, none for NULL.
using CopyFields = std::span<const std::optional<std::string_view>>;

//! Reads the data messages of a COPY … TO STDOUT (FORMAT binary) of
//! `columns` columns: the header, then each row (the server sends one per
//! message, the header with the first) and the end mark. Used by one thread.
class BinaryCopyRows {
 public:
  explicit BinaryCopyRows(std::size_t columns) : fields_(columns) {}
  //! Calls `row` for each row `message` holds (its fields live as long as
  //! the message). Throws `DbError` for data that is not of the format, or
  //! what `row` throws.
  void read(std::string_view message, const std::function<void(CopyFields)>& row);
  //! True once the end mark came.
  bool ended() const { return ended_; }

 private:
  std::vector<std::optional<std::string_view>> fields_;
  bool header_ = false;
  bool ended_ = false;
};

}  // namespace tw::postgres
