// A table as the table editor shows and changes it: the table and its
// ordered columns.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace tw {

struct TableColumn {
  std::string name;
  std::string dataType;
  bool isNullable = false;
  bool isPrimaryKey = false;
  bool isAutoIncrement = false;
  std::optional<std::string> defaultValue;  // an SQL expression text
  std::optional<std::string> comment;
  std::optional<std::string> length;  // "255" or "10,2": text, never a number
  std::optional<std::string> collation;
  //! The column's name when the table editor loaded it; absent for a
  //! column the editor added. A column is renamed only when this names
  //! another column of the old table; without it a changed name is a drop
  //! and an add. Drivers never fill it when they read a table.
  std::optional<std::string> originalName;
  //! For a generated column (PostgreSQL's GENERATED ALWAYS AS (...) STORED):
  //! the expression its values are computed from, as the server prints it.
  //! Such a column has no default; absent for every other column.
  std::optional<std::string> generationExpression;
  //! For an identity column: "ALWAYS" or "BY DEFAULT", as in GENERATED
  //! ALWAYS AS IDENTITY. Read only with `isAutoIncrement` set; absent for a
  //! serial, for an auto-increment the editor switched on, and wherever the
  //! server has no identity columns.
  std::optional<std::string> identityGeneration;

  bool operator==(const TableColumn&) const = default;
};

struct TableDefinition {
  std::string name;
  std::vector<TableColumn> columns;
  std::optional<std::string> catalog;
  std::optional<std::string> schema;
  std::optional<std::string> comment;
  std::optional<std::string> collation;

  bool operator==(const TableDefinition&) const = default;
};

}  // namespace tw

namespace tw::json {

template <>
struct Record<TableColumn> {
  using T = TableColumn;
  static constexpr std::string_view name = "TableColumn";
  static constexpr auto fields = std::make_tuple(
      field("name", &T::name), field("dataType", &T::dataType), field("isNullable", &T::isNullable),
      field("isPrimaryKey", &T::isPrimaryKey), field("isAutoIncrement", &T::isAutoIncrement),
      field("defaultValue", &T::defaultValue), field("comment", &T::comment), field("length", &T::length),
      field("collation", &T::collation), field("originalName", &T::originalName),
      field("generationExpression", &T::generationExpression), field("identityGeneration", &T::identityGeneration));
};

template <>
struct Record<TableDefinition> {
  using T = TableDefinition;
  static constexpr std::string_view name = "TableDefinition";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("columns", &T::columns), field("catalog", &T::catalog),
                      field("schema", &T::schema), field("comment", &T::comment), field("collation", &T::collation));
};

}  // namespace tw::json
