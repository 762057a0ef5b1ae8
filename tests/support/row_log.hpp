// A sink that keeps what a streamed read hands on: the columns, how often
// they came, and each row's cells as the JSON the grid's answer holds for
// them (put by the same calls a decoder makes for the grid), so a test of
// a stream reads like a test of the answer.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/common/cell_out.hpp"
#include "db/common/row_sink.hpp"
#include "json/value.hpp"

namespace tw::test {

//! The JSON of the typed cell `c` as the grid's answer holds it.
inline void put_cell_json(std::string& out, const db::Cell& c) {
  switch (c.kind) {
    case db::Cell::Absent:
    case db::Cell::Null:
      db::put_null(out);
      break;
    case db::Cell::Boolean:
      db::put_boolean(out, c.truth);
      break;
    case db::Cell::Number:
      db::put_number(out, c.text);
      break;
    case db::Cell::Text:
      db::put_text(out, c.text);
      break;
    case db::Cell::Bytes:
      db::put_bytes(out, c.bytes());
      break;
    case db::Cell::Document:
      db::put_document(out, c.text);
      break;
  }
}

//! A typed cell of `kind` holding `text` (a boolean's "true" or "false"),
//! the value stored as `stored`.
inline db::Cell typed_cell(db::Cell::Kind kind, std::string_view text = {},
                           db::ValueKind stored = db::ValueKind::Unknown) {
  db::Cell c;
  c.kind = kind;
  c.text = text;
  c.stored = stored;
  c.truth = kind == db::Cell::Boolean && text == "true";
  return c;
}

class RowLog : public db::RowSink {
 public:
  std::vector<std::string> names, types;
  std::size_t columns_given = 0;
  std::size_t rows = 0;
  std::size_t unreadable = 0;
  //! Whether each row's JSON is kept (`json`); off for a large read.
  bool keep = true;
  //! Called with the count of rows so far after each row (may throw, as a
  //! sink that fails does).
  std::function<void(std::size_t)> on_row;

  void columns(const std::vector<std::string>& n, const std::vector<std::string>& t) override {
    names = n;
    types = t;
    ++columns_given;
  }
  void row(const db::CellRow& r) override {
    if (keep) {
      text_ += rows ? ",{" : "{";
      auto member = [&](std::size_t column, const db::Cell& cell, bool first) {
        if (!first) text_ += ',';
        json::append_quoted(text_, names[column]);
        text_ += ':';
        put_cell_json(text_, cell);
      };
      if (r.members.empty()) {
        for (std::size_t c = 0; c < r.cells.size(); ++c) member(c, r.cells[c], c == 0);
      } else {
        for (std::size_t m = 0; m < r.members.size(); ++m) member(r.members[m].column, r.members[m].cell, m == 0);
      }
      text_ += '}';
    }
    ++rows;
    if (on_row) on_row(rows);
  }
  void unreadable_row() override { ++unreadable; }

  //! The rows kept, as the JSON array of the grid's answer.
  std::string json() const { return "[" + text_ + "]"; }

 private:
  std::string text_;
};

}  // namespace tw::test
