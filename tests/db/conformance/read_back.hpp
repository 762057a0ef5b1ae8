// What the read-back cases (read_back_cases_test.cpp) edit and read on one
// kind: its table `rb`, the edits whose stored form differs from the typed
// one, a key the server stores in another form, and a table of every column
// type. Each kind's entry file gives its own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "db/conformance/conformance.hpp"

namespace tw::test::conformance {

// One edit of row 1 of table `rb` whose stored form differs from the typed one.
struct StoredEdit {
  const char* column;
  const char* typed;  // the JSON the grid sends
  const char* shown;  // the JSON of the cell a query then shows
};

// A key edit the server stores in another form than typed: afterwards the
// key SELECT finds no row. `check` reads on the fixture's own connection
// what was stored, which must be `stored`.
struct LostKey {
  std::string setup;
  const char* key;
  const char* column;
  const char* typed;
  std::string check;
  const char* stored;
};

// A column type and a literal of it, for the table of every type.
struct TypedValue {
  const char* type;
  const char* literal;
};

inline std::string select_by_id(const std::string& id) { return "SELECT * FROM rb WHERE id = " + id; }
inline std::string key_by_id(const std::string& id) { return R"({"id":)" + id + "}"; }

struct ReadBackSpec {
  //! Makes table `rb`: key `id`, the columns the edits name, a column `nn`
  //! that must not be NULL, and the row id 1.
  std::function<void(Backend&, DbDriver&)> setup;
  std::vector<StoredEdit> edits;
  //! The column a trigger sets on every update of `rb` and the cell it then
  //! shows; none where the kind has no trigger to set it.
  std::optional<std::pair<const char*, const char*>> trigger;
  //! The text that reads row `id` of `rb` through `execute_query`, and the
  //! key map of that row.
  std::function<std::string(const std::string& id)> select_row = select_by_id;
  std::function<std::string(const std::string& id)> key_of = key_by_id;
  //! An update the server refuses: the column and the typed JSON.
  std::pair<const char*, const char*> refused = {"nn", "null"};
  //! None with the reason where the case cannot happen.
  std::variant<LostKey, std::string> lost_key;
  //! Why a key column cannot be edited; none: it can.
  std::optional<std::string> no_key_edit;
  //! The table of every type: column types with a literal each.
  std::vector<TypedValue> types;
};

inline std::function<void(Backend&, DbDriver&)> sql_setup(std::string sql) {
  return [sql = std::move(sql)](Backend& b, DbDriver&) { b.setup(sql); };
}

}  // namespace tw::test::conformance
