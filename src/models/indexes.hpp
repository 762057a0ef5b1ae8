// The indexes and foreign keys of one table (written only, never read).
#pragma once

#include <string>
#include <vector>

#include "json/json.hpp"

namespace tw {

// Describes the indexes and foreign keys of one table as nested records. TableIndexes is the outer
// one; writing it goes through its two lists, and each element is written by its own Record
// specialization. An index or key over several columns is one entry with a column list, not one
// entry per column.
struct IndexInfo {
  std::string name;       // "PRIMARY" for the primary key
  std::string indexType;  // "PRIMARY", "UNIQUE" or "INDEX"
  std::string method;
  std::vector<std::string> columns;

  bool operator==(const IndexInfo&) const = default;
};

// Both column lists must have the same length and order: columns {"a","b"} with referencedColumns
// {"x","y"} means a refers to x and b to y.
struct ForeignKeyInfo {
  std::string name;
  std::vector<std::string> columns;
  std::string referencedTable;
  std::vector<std::string> referencedColumns;  // pairs with `columns` by position
  std::string onUpdate;                        // "RESTRICT" when the server gives none
  std::string onDelete;

  bool operator==(const ForeignKeyInfo&) const = default;
};

// Neither list is optional, so a table without indexes or foreign keys is written as
// {"indexes":[],"foreignKeys":[]}, with no null for a consumer to handle.
struct TableIndexes {
  std::vector<IndexInfo> indexes;
  std::vector<ForeignKeyInfo> foreignKeys;

  bool operator==(const TableIndexes&) const = default;
};

}  // namespace tw

namespace tw::json {

template <>
struct Record<IndexInfo> {
  using T = IndexInfo;
  static constexpr std::string_view name = "IndexInfo";
  static constexpr auto fields = std::make_tuple(field("name", &T::name), field("indexType", &T::indexType),
                                                 field("method", &T::method), field("columns", &T::columns));
};

template <>
struct Record<ForeignKeyInfo> {
  using T = ForeignKeyInfo;
  static constexpr std::string_view name = "ForeignKeyInfo";
  // The update and delete rules are plain strings: one left unset is written as "", not as null.
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("columns", &T::columns),
                      field("referencedTable", &T::referencedTable), field("referencedColumns", &T::referencedColumns),
                      field("onUpdate", &T::onUpdate), field("onDelete", &T::onDelete));
};

template <>
struct Record<TableIndexes> {
  using T = TableIndexes;
  static constexpr std::string_view name = "TableIndexes";
  static constexpr auto fields = std::make_tuple(field("indexes", &T::indexes), field("foreignKeys", &T::foreignKeys));
};

}  // namespace tw::json
