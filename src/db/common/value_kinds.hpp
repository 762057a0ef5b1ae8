// The kinds of a result's cells as the result carries them (`valueKinds`).
//
// A driver whose values may differ in kind within one column (SQLite's
// storage classes) tells each cell's kind in its answer, where the JSON of
// the cell does not: an integral real reads as an integer, an integer in a
// BLOB column as a text, bytes and text that is no UTF-8 both as "0x…". The
// page hands the kinds back with a result it stashes for an export, so the
// SQL written from it restores every value in its own kind.
//
// The form is one text per column, in column order: one letter when every
// cell of the column that is not NULL has that kind (so a column of
// integers and NULLs costs one letter, whatever its row count), else one
// letter per row. The letters:
//   N null, I integer, R real, T text, H text that is no UTF-8 (shown as
//   "0x…"), B bytes, ? not known (a cell edited since the answer).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "db/common/row_sink.hpp"
#include "util/error.hpp"

namespace tw::db {

//! The letter of `kind` (`?` for `Unknown`).
char value_kind_letter(ValueKind kind);

//! Collects the kinds of a result's cells, row by row, and answers them in
//! the per-column form. Used by one thread.
class ValueKindColumns {
 public:
  explicit ValueKindColumns(std::size_t columns) : letters_(columns) {}

  //! The kind of the next cell of `column` (each column's cells in row order).
  void add(std::size_t column, ValueKind kind) { letters_[column].push_back(value_kind_letter(kind)); }

  //! The kinds in the per-column form; the collector is spent afterwards.
  std::vector<std::string> finish() &&;

 private:
  std::vector<std::string> letters_;  // one letter per row, per column
};

//! Throws `Error` with a text for the user when `kinds` does not fit a
//! result of `columns` columns and `rows` rows: another number of columns,
//! a text of neither one letter nor `rows`, or a letter not listed above.
void check_value_kinds(const std::vector<std::string>& kinds, std::size_t columns, std::size_t rows);

//! The kind of every cell of a result of `rows` rows and `kinds.size()`
//! columns, row by row (`[row * columns + column]`), from the per-column
//! form. Throws as `check_value_kinds` does.
std::vector<ValueKind> value_kinds_by_cell(const std::vector<std::string>& kinds, std::size_t columns,
                                           std::size_t rows);

}  // namespace tw::db
