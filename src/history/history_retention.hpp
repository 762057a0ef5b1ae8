// The retention rules of the query history and the per-tab filter.
//
// `add_query_history` appends an entry and then applies, in this order:
// the lifetime rule (entries whose RFC 3339 `timestamp` is older than the
// cutoff), the per-connection cap (each connection keeps its newest N) and
// the total cap (`historyMaxTotal` when switched on, else 1000). "Newest"
// is the position in the list, never the timestamp. An entry whose
// timestamp does not read is never dropped by age.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "models/app_settings.hpp"
#include "models/history.hpp"

namespace tw {

//! An instant with nanoseconds, as seconds since 1970 (UTC) and the part
//! of a second.
struct Instant {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  auto operator<=>(const Instant&) const = default;  // NOLINT(modernize-use-nullptr): no pointer here
};

//! The instant of an RFC 3339 date-time ("2025-03-01T08:15:42.5+07:00";
//! "T", "t" or a blank between date and time, "Z", "z" or a numeric
//! offset), or nullopt when the text is not one.
std::optional<Instant> parse_rfc3339(std::string_view text);

//! The instant of a system clock time point.
Instant to_instant(std::chrono::system_clock::time_point t);

//! Removes, keeping the order of the rest, every entry whose timestamp
//! reads and lies strictly before `cutoff`.
void prune_history_by_age(std::vector<QueryHistoryEntry>& list, Instant cutoff);

//! The entries whose `scriptId` is present and equal to `tab_id`, in order.
std::vector<QueryHistoryEntry> history_for_tab(std::vector<QueryHistoryEntry> list, std::string_view tab_id);

//! The indexes (ascending) of the entries that the three retention rules
//! of `settings` keep, reckoned at `now`.
std::vector<std::size_t> retained_indexes(const std::vector<QueryHistoryEntry>& list, const AppSettings& settings,
                                          Instant now);

//! The default total cap when `historyMaxTotal` is not in force.
inline constexpr std::uint32_t kDefaultHistoryCap = 1000;

}  // namespace tw
