// Snapshot listings: one snapshot file, and one tab folder with snapshots
// (written only).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace tw {

// Two plain value types carry the listing, and the Record specialization of each pairs JSON keys
// with its members, so the JSON layer can write them from that table alone. A member added to a
// struct reaches the output only once the matching tuple names it too.
struct SnapshotInfo {
  std::string timestamp;  // the file name without its last extension
  std::string path;

  bool operator==(const SnapshotInfo&) const = default;
};

struct SnapshotSummary {
  std::string tabId;
  std::string connectionId;
  std::optional<std::string> database;
  std::optional<std::string> schema;
  // Starts at 0 because a plain integer has no default value: without it, a default-initialized
  // summary would hold an indeterminate count, which operator== reads.
  std::uint64_t snapshotCount = 0;
  std::optional<std::string> lastSnapshot;

  bool operator==(const SnapshotSummary&) const = default;
};

}  // namespace tw

namespace tw::json {

template <>
struct Record<SnapshotInfo> {
  using T = SnapshotInfo;
  static constexpr std::string_view name = "SnapshotInfo";
  static constexpr auto fields = std::make_tuple(field("timestamp", &T::timestamp), field("path", &T::path));
};

template <>
struct Record<SnapshotSummary> {
  using T = SnapshotSummary;
  static constexpr std::string_view name = "SnapshotSummary";
  static constexpr auto fields = std::make_tuple(
      field("tabId", &T::tabId), field("connectionId", &T::connectionId), field("database", &T::database),
      field("schema", &T::schema), field("snapshotCount", &T::snapshotCount), field("lastSnapshot", &T::lastSnapshot));
};

}  // namespace tw::json
