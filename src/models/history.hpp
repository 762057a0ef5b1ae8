// One entry of the query history (query-history.json).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace tw {

struct QueryHistoryEntry {
  std::string id;
  std::string query;
  std::string timestamp;  // RFC 3339 text, not checked
  std::string connectionId;
  unsigned __int128 durationMs = 0;
  std::string status;  // "success" or "error" as sent; any text is kept
  std::uint64_t affectedRows = 0;
  std::optional<std::string> scriptId;  // the editor tab's id
  std::optional<std::string> errorMessage;

  bool operator==(const QueryHistoryEntry&) const = default;
};

}  // namespace tw

namespace tw::json {

template <>
struct Record<QueryHistoryEntry> {
  using T = QueryHistoryEntry;
  static constexpr std::string_view name = "QueryHistoryEntry";
  static constexpr auto fields =
      std::make_tuple(field("id", &T::id), field("query", &T::query), field("timestamp", &T::timestamp),
                      field("connectionId", &T::connectionId), field("durationMs", &T::durationMs),
                      field("status", &T::status), field("affectedRows", &T::affectedRows),
                      field("scriptId", &T::scriptId), field("errorMessage", &T::errorMessage));
};

}  // namespace tw::json
