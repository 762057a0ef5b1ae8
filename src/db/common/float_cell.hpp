// How every driver writes a floating-point cell into a result's rows.
//
// JSON has no NaN or infinities, and writing them as null would show a
// stored value as NULL. So a finite value is written as a JSON number in its
// shortest round-trip digits (-0 keeps its sign), and the three others as
// the JSON strings "NaN", "Infinity" and "-Infinity", the texts the servers'
// own clients print for them. The grid shows either as it stands; an edit
// typed back as one of those words reaches the server as that text.
#pragma once

#include <cmath>
#include <string>

#include "db/common/cell_out.hpp"
#include "json/value.hpp"

namespace tw::db {

//! Appends the JSON of the floating-point cell `d` to `out`.
inline void append_float_cell(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "\"NaN\"";
  } else if (std::isinf(d)) {
    out += d > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  } else {
    json::append_double(out, d);
  }
}

//! The typed cell of the floating-point value `d`: the same texts, a
//! number or the words.
inline void append_float_cell(CellOut& o, double d) {
  if (std::isnan(d)) {
    put_text(o, "NaN");
  } else if (std::isinf(d)) {
    put_text(o, d > 0 ? "Infinity" : "-Infinity");
  } else {
    append_float_cell(open_number(o), d);
    close_number(o);
  }
}

}  // namespace tw::db
