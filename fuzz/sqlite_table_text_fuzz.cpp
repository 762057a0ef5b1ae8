// libFuzzer target for the reader of SQLite's stored CREATE TABLE and
// CREATE INDEX texts. The reader is pure and never fails, and it keeps the
// clauses it reads as they are written, so every input must keep these
// rules (a broken one aborts with its text):
// - reading throws nothing;
// - every clause kept "as written" (a CHECK and its expression, a key's
//   text, a column constraint, a generated column and its expression, an
//   index term and its WHERE) is a piece of the input;
// - each column is found by its own name;
// - the names of every expression kept are read without a throw.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "db/sqlite/table_text.hpp"

namespace {

using namespace tw::sqlite;

[[noreturn]] void broken(const std::string& rule) {
  std::fprintf(stderr, "broken rule: %s\n", rule.c_str());
  std::abort();
}

void written(std::string_view sql, const std::string& piece, const char* what) {
  if (sql.find(piece) == std::string_view::npos) broken(std::string(what) + " is not written in the text: " + piece);
}

void check_expression(std::string_view sql, const std::string& expression, const char* what) {
  written(sql, expression, what);
  (void)names_in_expression(expression);
}

void check_key(std::string_view sql, const KeyText& key) { written(sql, key.text, "a key"); }

void check_table(std::string_view sql) {
  const auto table = read_table_text(sql);
  if (!table) return;
  for (const CheckText& c : table->checks) {
    written(sql, c.text, "a table CHECK");
    check_expression(sql, c.expression, "a table CHECK's expression");
  }
  for (const KeyText& k : table->keys) check_key(sql, k);
  for (const ColumnText& column : table->columns) {
    const ColumnText* found = table->column(column.name);
    if (found == nullptr) broken("a column is not found by its name: " + column.name);
    for (const ColumnConstraintText& c : column.constraints) written(sql, c.text, "a column constraint");
    for (const CheckText& c : column.checks) {
      written(sql, c.text, "a column CHECK");
      check_expression(sql, c.expression, "a column CHECK's expression");
    }
    for (const KeyText& k : column.keys) check_key(sql, k);
    written(sql, column.collation, "a column's COLLATE");
    written(sql, column.generated, "a generated column");
    check_expression(sql, column.generated_expression, "a generated column's expression");
  }
}

void check_index(std::string_view sql) {
  const auto index = read_index_text(sql);
  if (!index) return;
  for (const std::string& term : index->terms) check_expression(sql, term, "an index term");
  check_expression(sql, index->where, "an index's WHERE");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view sql(reinterpret_cast<const char*>(data), size);
  try {
    check_table(sql);
    check_index(sql);
    (void)names_in_expression(sql);
  } catch (const std::exception& e) {
    broken(std::string("the reader threw: ") + e.what());
  }
  return 0;
}
