// The objects of a database as a driver lists them (tables, views, routines,
// collections), with their columns. A list of them is the object tree's
// source and the text the schema cache keeps.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace tw {

struct ColumnInfo {
  std::string name;
  std::string dataType;

  bool operator==(const ColumnInfo&) const = default;
};

struct DbObject {
  std::string name;
  std::string objectType;  // "table", "view", "procedure", "function" or "collection"
  std::optional<std::string> schema;
  std::optional<std::string> catalog;
  std::optional<std::string> description;
  std::optional<std::string> parent;
  std::optional<std::vector<ColumnInfo>> columns;  // an empty list differs from none

  bool operator==(const DbObject&) const = default;
};

}  // namespace tw

namespace tw::json {

template <>
struct Record<ColumnInfo> {
  using T = ColumnInfo;
  static constexpr std::string_view name = "ColumnInfo";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("dataType", &T::dataType).alias("data_type"));
};

template <>
struct Record<DbObject> {
  using T = DbObject;
  static constexpr std::string_view name = "DbObject";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("objectType", &T::objectType).alias("object_type"),
                      field("schema", &T::schema), field("catalog", &T::catalog), field("description", &T::description),
                      field("parent", &T::parent), field("columns", &T::columns));
};

}  // namespace tw::json
