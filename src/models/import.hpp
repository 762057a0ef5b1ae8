// Import requests: one file (or worksheet) into one table, or several
// worksheets of a workbook into their own tables. Read only, never written.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace tw {

// Carries what an import needs to know, in two shapes. ImportConfig describes one target table
// down to its columns, with names and SQL types looked up by source column key;
// MultiSheetImportConfig holds a list of sheet and table pairs that share one connection, file,
// catalog, schema and header flag, and has no place for column mappings. The Record
// specializations bind the members to JSON keys of the same spelling.
struct ImportConfig {
  std::string connectionId;
  std::string filePath;
  std::string targetTable;
  std::optional<std::string> catalog;
  std::optional<std::string> schema;
  std::map<std::string, std::string> columnMappings;  // source column key -> target column
  // Shares its keys with columnMappings: "a" -> "id" there and "a" -> "INT" here describe one
  // column. Nothing in the record makes the two key sets agree, and both maps iterate in key
  // order, not in the file's column order.
  std::map<std::string, std::string> columnTypes;     // source column key -> SQL type
  std::optional<std::string> sheetName;
  bool hasHeader = false;
  std::optional<std::string> delimiter;  // only the first character counts

  bool operator==(const ImportConfig&) const = default;
};

struct SheetMapping {
  std::string sheetName;
  std::string targetTable;

  // Needed by the comparison of MultiSheetImportConfig, which compares its vector of these element
  // by element.
  bool operator==(const SheetMapping&) const = default;
};

struct MultiSheetImportConfig {
  std::string connectionId;
  std::string filePath;
  std::optional<std::string> catalog;
  std::optional<std::string> schema;
  // A list, not a map: it keeps the order given and can name the same sheet or table twice.
  std::vector<SheetMapping> sheetMappings;
  bool hasHeader = false;

  bool operator==(const MultiSheetImportConfig&) const = default;
};

}  // namespace tw

namespace tw::json {

template <>
struct Record<ImportConfig> {
  using T = ImportConfig;
  static constexpr std::string_view name = "ImportConfig";
  // Each key is paired with its member by hand. Members of one type, such as catalog and schema,
  // can be swapped here without a compile error.
  static constexpr auto fields = std::make_tuple(
      field("connectionId", &T::connectionId), field("filePath", &T::filePath), field("targetTable", &T::targetTable),
      field("catalog", &T::catalog), field("schema", &T::schema), field("columnMappings", &T::columnMappings),
      field("columnTypes", &T::columnTypes), field("sheetName", &T::sheetName), field("hasHeader", &T::hasHeader),
      field("delimiter", &T::delimiter));
};

template <>
struct Record<SheetMapping> {
  using T = SheetMapping;
  static constexpr std::string_view name = "SheetMapping";
  static constexpr auto fields =
      std::make_tuple(field("sheetName", &T::sheetName), field("targetTable", &T::targetTable));
};

template <>
struct Record<MultiSheetImportConfig> {
  using T = MultiSheetImportConfig;
  static constexpr std::string_view name = "MultiSheetImportConfig";
  // The elements of sheetMappings are mapped through Record<SheetMapping>, so that specialization
  // has to stay visible wherever this one is used.
  static constexpr auto fields = std::make_tuple(
      field("connectionId", &T::connectionId), field("filePath", &T::filePath), field("catalog", &T::catalog),
      field("schema", &T::schema), field("sheetMappings", &T::sheetMappings), field("hasHeader", &T::hasHeader));
};

}  // namespace tw::json
