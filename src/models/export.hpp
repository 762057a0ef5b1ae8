// The export request: what to export, in which format, into which file.
// Read only, never written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace tw {

struct ExportConfig {
  std::string connectionId;
  std::string sourceType;  // "table", "multi", "current", or anything else for a query
  std::optional<std::string> sourceName;
  std::optional<std::string> catalog;
  std::optional<std::string> schema;
  std::optional<std::string> query;
  std::optional<std::vector<json::Value>> data;  // accepted and not read
  std::string outputFormat;                      // "csv", "sql" or "excel"
  std::string outputPath;
  std::optional<std::vector<std::string>> columns;
  std::optional<std::vector<std::string>> sourceTables;

  bool operator==(const ExportConfig&) const = default;
};

}  // namespace tw

namespace tw::json {

template <>
struct Record<ExportConfig> {
  using T = ExportConfig;
  static constexpr std::string_view name = "ExportConfig";
  static constexpr auto fields = std::make_tuple(
      field("connectionId", &T::connectionId), field("sourceType", &T::sourceType), field("sourceName", &T::sourceName),
      field("catalog", &T::catalog), field("schema", &T::schema), field("query", &T::query), field("data", &T::data),
      field("outputFormat", &T::outputFormat), field("outputPath", &T::outputPath), field("columns", &T::columns),
      field("sourceTables", &T::sourceTables));
};

}  // namespace tw::json
