// The per-column form of a result's cell kinds; see value_kinds.hpp.
#include "db/common/value_kinds.hpp"

#include <optional>

namespace tw::db {
namespace {

// The inverse of `value_kind_letter`. '?' is a valid letter that gives `Unknown`, while none means
// the letter is outside the form, which is what `check_value_kinds` rejects.
std::optional<ValueKind> kind_of_letter(char letter) {
  switch (letter) {
    case 'N':
      return ValueKind::Null;
    case 'I':
      return ValueKind::Integer;
    case 'R':
      return ValueKind::Real;
    case 'T':
      return ValueKind::Text;
    case 'H':
      return ValueKind::TextHex;
    case 'B':
      return ValueKind::Bytes;
    case '?':
      return ValueKind::Unknown;
    default:
      return std::nullopt;
  }
}

[[noreturn]] void misfit(const std::string& why) {
  throw Error("The value kinds of the result do not fit its rows: " + why);
}

}  // namespace

// Must stay in step with `kind_of_letter`: a letter written here but not read there would make
// `check_value_kinds` refuse the result.
char value_kind_letter(ValueKind kind) {
  switch (kind) {
    case ValueKind::Null:
      return 'N';
    case ValueKind::Integer:
      return 'I';
    case ValueKind::Real:
      return 'R';
    case ValueKind::Text:
      return 'T';
    case ValueKind::TextHex:
      return 'H';
    case ValueKind::Bytes:
      return 'B';
    case ValueKind::Unknown:
      break;
  }
  return '?';
}

std::vector<std::string> ValueKindColumns::finish() && {
  std::vector<std::string> out = std::move(letters_);
  for (auto& column : out) {
    // One kind for every cell that is not NULL (or NULL throughout) is one
    // letter.
    char only = 'N';
    bool one = true;
    for (char c : column) {
      if (c == 'N') continue;
      // The first letter other than N sets the kind that the rest of the column is compared with.
      if (only == 'N') {
        only = c;
      } else if (c != only) {
        one = false;
        break;
      }
    }
    if (one) column.assign(1, only);
  }
  return out;
}

void check_value_kinds(const std::vector<std::string>& kinds, std::size_t columns, std::size_t rows) {
  if (kinds.size() != columns) {
    misfit(std::to_string(kinds.size()) + " columns of kinds for " + std::to_string(columns) + " columns");
  }
  for (std::size_t c = 0; c < columns; ++c) {
    const std::string& letters = kinds[c];
    // With one row both lengths are the same; with no rows an empty text and a single letter both
    // pass.
    if (letters.size() != 1 && letters.size() != rows) {
      misfit("column " + std::to_string(c + 1) + " has " + std::to_string(letters.size()) + " kinds for " +
             std::to_string(rows) + " rows");
    }
    for (char letter : letters) {
      if (!kind_of_letter(letter)) {
        misfit("column " + std::to_string(c + 1) + " has a kind that is none of N, I, R, T, H, B and ?");
      }
    }
  }
}

std::vector<ValueKind> value_kinds_by_cell(const std::vector<std::string>& kinds, std::size_t columns,
                                           std::size_t rows) {
  // Has to come first: the loops below index `kinds` by column and dereference the looked-up kind
  // without testing either.
  check_value_kinds(kinds, columns, rows);
  std::vector<ValueKind> out(columns * rows, ValueKind::Unknown);
  for (std::size_t c = 0; c < columns; ++c) {
    const std::string& letters = kinds[c];
    for (std::size_t r = 0; r < rows; ++r) {
      // A one-letter column gives its letter to every row, so the NULL cells of a column sent as
      // "I" come out as `Integer`. With 3 columns, row 2 of column 1 lands at index 7.
      out[r * columns + c] = *kind_of_letter(letters.size() == 1 ? letters[0] : letters[r]);
    }
  }
  return out;
}

}  // namespace tw::db
