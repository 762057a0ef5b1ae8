// A saved SQL script file, and the answer of an AI SQL generation (both
// written only).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace tw {

struct ScriptInfo {
  std::string name;  // file name, ".sql" included
  std::string path;
  std::optional<std::string> database;
  std::optional<std::string> schema;
  std::string createdAt;  // RFC 3339 text, formatted once when built
  std::string modifiedAt;

  bool operator==(const ScriptInfo&) const = default;
};

struct AiSqlResult {
  std::string sql;
  std::uint32_t tokensIn = 0;
  std::uint32_t tokensOut = 0;
  std::uint64_t timeMs = 0;
  std::string model;
  std::uint32_t tableCount = 0;

  bool operator==(const AiSqlResult&) const = default;
};

}  // namespace tw

namespace tw::json {

template <>
struct Record<ScriptInfo> {
  using T = ScriptInfo;
  static constexpr std::string_view name = "ScriptInfo";
  static constexpr auto fields = std::make_tuple(
      field("name", &T::name), field("path", &T::path), field("database", &T::database), field("schema", &T::schema),
      field("createdAt", &T::createdAt), field("modifiedAt", &T::modifiedAt));
};

template <>
struct Record<AiSqlResult> {
  using T = AiSqlResult;
  static constexpr std::string_view name = "AiSqlResult";
  static constexpr auto fields =
      std::make_tuple(field("sql", &T::sql), field("tokensIn", &T::tokensIn), field("tokensOut", &T::tokensOut),
                      field("timeMs", &T::timeMs), field("model", &T::model), field("tableCount", &T::tableCount));
};

}  // namespace tw::json
