// The one shape in which rows are handed over, and the answer of a row
// insert or update.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace tw {

//! The result of one statement, or a table or routine listing.
//! `rows` is a compact JSON array of one value per row (for the SQL drivers
//! an object keyed by column name, in column order), written by the driver
//! straight into text. A statement that answers several result sets (a SQL
//! Server batch) gives the first here and the others, in order, each with
//! its own columns, types and rows, in `moreResults`; the key is left out
//! of the text when there are none. A driver whose cells may differ in kind
//! within a column (SQLite) tells their kinds in `valueKinds`
//! (db/common/value_kinds.hpp); the key is left out for the others.
struct QueryResult {
  std::vector<std::string> columns;
  std::vector<std::string> columnTypes;
  json::RawJsonArray rows;
  std::uint64_t affectedRows = 0;  // 0 for a result that carries rows
  unsigned __int128 executionTimeMs = 0;
  std::vector<std::string> primaryKeys;
  std::optional<std::string> tableName;
  std::optional<std::vector<QueryResult>> moreResults;
  std::optional<std::vector<std::string>> valueKinds;

  bool operator==(const QueryResult&) const = default;
};

//! How many rows an insert or update changed, and the text of the change.
//! An update also answers, in `row`, the edited row as the database holds
//! it afterwards: an object keyed by column name, in the table's column
//! order, each cell as `execute_query` shows it. None when it could not be
//! read back as exactly one row (and always for an insert); the key is then
//! left out of the text.
struct RowChangeResult {
  std::uint64_t affectedRows = 0;
  std::string query;
  std::optional<json::RawJsonObject> row = std::nullopt;

  bool operator==(const RowChangeResult&) const = default;
};

}  // namespace tw

namespace tw::json {

template <>
struct Record<QueryResult> {
  using T = QueryResult;
  static constexpr std::string_view name = "QueryResult";
  static constexpr auto fields =
      std::make_tuple(field("columns", &T::columns), field("columnTypes", &T::columnTypes), field("rows", &T::rows),
                      field("affectedRows", &T::affectedRows), field("executionTimeMs", &T::executionTimeMs),
                      field("primaryKeys", &T::primaryKeys), field("tableName", &T::tableName),
                      field("moreResults", &T::moreResults).written_only_with_value().may_be_left_off(),
                      field("valueKinds", &T::valueKinds).written_only_with_value().may_be_left_off());
};

template <>
struct Record<RowChangeResult> {
  using T = RowChangeResult;
  static constexpr std::string_view name = "RowChangeResult";
  static constexpr auto fields = std::make_tuple(field("affectedRows", &T::affectedRows), field("query", &T::query),
                                                 field("row", &T::row).written_only_with_value().may_be_left_off());
};

}  // namespace tw::json
